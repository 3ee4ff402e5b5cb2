import { describe, expect, it } from "vitest";
import { squirclePath } from "./logoMark";

function points(path: string): [number, number][] {
  const found = [...path.matchAll(/([ML])(-?\d+\.\d+) (-?\d+\.\d+)/g)];
  return found.map((m) => [Number(m[2]), Number(m[3])]);
}

describe("squirclePath", () => {
  it.each([72, 84, 64, 13])("has 121 points, starts with a move and ends closed at size %i", (size) => {
    const path = squirclePath(size);
    expect(path.startsWith("M")).toBe(true);
    expect(path.endsWith(" Z")).toBe(true);
    expect(path.match(/[ML]/g)).toHaveLength(121);
    expect(path.match(/M/g)).toHaveLength(1);
    const p = points(path);
    expect(p).toHaveLength(121);
    // The last sample is the first one again (θ = 2π).
    expect(p[120]).toEqual(p[0]);
  });

  it("writes every coordinate with exactly two decimals", () => {
    const numbers = squirclePath(72).match(/-?\d+(\.\d+)?/g)!;
    expect(numbers).toHaveLength(242);
    for (const n of numbers) expect(n).toMatch(/^\d+\.\d\d$/);
  });

  it.each([
    // i = 0: (s, s/2); i = 30: (s/2, s); i = 60: (0, s/2); i = 90: (s/2, 0).
    [0, [72, 36]],
    [30, [36, 72]],
    [60, [0, 36]],
    [90, [36, 0]],
    // i = 15 (45°): s/2 + s/2 · (√½)^(2/4.4) = 36 + 36 · 0.85428 = 66.75
    [15, [66.75, 66.75]],
    // i = 5 (15°): cos^(2/4.4) = 0.98437, sin^(2/4.4) = 0.54098
    [5, [71.44, 55.48]],
  ])("point %i of the 72 px mark is %j", (index, expected) => {
    expect(points(squirclePath(72))[index]).toEqual(expected);
  });

  it("stays inside its box and fills more of it than a circle would", () => {
    const p = points(squirclePath(100));
    for (const [x, y] of p) {
      expect(x).toBeGreaterThanOrEqual(0);
      expect(x).toBeLessThanOrEqual(100);
      expect(y).toBeGreaterThanOrEqual(0);
      expect(y).toBeLessThanOrEqual(100);
    }
    // A circle passes through 85.36 at 45°; the squircle reaches further into the corner.
    expect(p[15][0]).toBeGreaterThan(92);
  });
});
