// The pill's box: its size, corners and clip state. A plain box for now; the recording pill
// with its material, transitions and clip animations replaces this module.
import type { ReactNode } from "react";

export type ClipState = "open" | "closing" | "closed";

export function PillContainer({
  geometry,
  clip,
  children,
}: {
  geometry: { width: number; height: number; radius?: number };
  clip: ClipState;
  children?: ReactNode;
}) {
  return (
    <div
      className={`pop-pill pop-clip-${clip}`}
      data-clip={clip}
      style={{
        width: geometry.width,
        height: geometry.height,
        borderRadius: geometry.radius ?? 8,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        overflow: "hidden",
        opacity: clip === "closed" ? 0 : 1,
      }}
    >
      {children}
    </div>
  );
}
