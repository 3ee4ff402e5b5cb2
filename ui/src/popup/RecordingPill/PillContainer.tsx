// The pill's box: size and material from the geometry, and the clip that opens and contracts it.
import type { CSSProperties, ReactNode } from "react";
import { MATERIALS, type PillGeometry } from "./pillGeometry";

export type ClipState = "open" | "closing" | "closed";

const EASE = "cubic-bezier(0.2, 0.8, 0.2, 1)";

export function PillContainer({
  geometry,
  clip,
  children,
}: {
  geometry: PillGeometry;
  clip: ClipState;
  children?: ReactNode;
}) {
  const style = {
    ...MATERIALS[geometry.material],
    boxSizing: "border-box",
    width: geometry.width,
    height: geometry.height,
    borderRadius: geometry.radius,
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
    overflow: "hidden",
    cursor: "default",
    transition: [
      `width 0.16s ${EASE}`,
      `height 0.16s ${EASE}`,
      `border-radius 0.16s ${EASE}`,
      "background-color 0.12s linear",
      "border-color 0.12s linear",
      "color 0.12s linear",
    ].join(", "),
    "--pop-clip-radius": `${geometry.radius ?? 8}px`,
  } as CSSProperties;
  return (
    <div className={`pop-pill pop-clip-${clip}`} data-clip={clip} style={style}>
      {children}
    </div>
  );
}
