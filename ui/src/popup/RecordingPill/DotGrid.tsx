// The grid inside the "cardioide" tile: sunken cells lit from the bottom right.
import { densityCells } from "./popupConfig";

export function DotGrid({ size, density, square }: { size: number; density: unknown; square: boolean }) {
  const n = densityCells(density);
  const cell = (size / n) * 0.64;
  return (
    <div
      aria-hidden="true"
      style={{
        width: size,
        height: size,
        display: "grid",
        gridTemplateColumns: `repeat(${n}, 1fr)`,
        gridTemplateRows: `repeat(${n}, 1fr)`,
        placeItems: "center",
      }}
    >
      {Array.from({ length: n * n }, (_, i) => (
        <span
          key={i}
          style={{
            width: cell,
            height: cell,
            borderRadius: square ? Math.max(1, Math.round(cell * 0.18)) : "50%",
            background: "var(--pop-hole)",
            boxShadow: "inset 1px 1px 1px var(--pop-hole-shadow), inset -1px -1px 1px var(--pop-hole-light)",
          }}
        />
      ))}
    </div>
  );
}
