import type { MouseEvent } from "react";
import { windowStartResizeDragging, type ResizeDirection } from "../bridge";

const ZONES: readonly ResizeDirection[] = [
  "North",
  "South",
  "West",
  "East",
  "NorthWest",
  "NorthEast",
  "SouthWest",
  "SouthEast",
];

/** Invisible grips on the edges and corners of the frameless window (on Linux only). */
export function ResizeHandles() {
  const press = (direction: ResizeDirection) => (event: MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    windowStartResizeDragging(direction).catch(() => {});
  };
  return (
    <>
      {ZONES.map((direction) => (
        <div key={direction} className={`resize-zone is-${direction.toLowerCase()}`} data-direction={direction} data-stays-live aria-hidden="true" onMouseDown={press(direction)} />
      ))}
    </>
  );
}
