import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { animateValue } from "./animateValue";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "performance"] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("animateValue", () => {
  it.each([
    ["zero", 0],
    ["negative", -3],
    ["not a number", Number.NaN],
    ["infinite", Number.POSITIVE_INFINITY],
  ])("a %s target applies 0 once and runs no frame", (_name, target) => {
    const applied: number[] = [];
    animateValue(target, 500, (v) => applied.push(v));
    vi.advanceTimersByTime(1000);
    expect(applied).toEqual([0]);
  });

  it("eases out and ends on the exact target", () => {
    const applied: number[] = [];
    animateValue(153, 1000, (v) => applied.push(v));
    vi.advanceTimersByTime(500);
    // Ease-out cubic: half the time covers 87.5 % of the way (within a frame).
    expect(applied.at(-1)! / 153).toBeGreaterThan(0.85);
    expect(applied.at(-1)! / 153).toBeLessThan(0.9);
    vi.advanceTimersByTime(1500);
    expect(applied.at(-1)).toBe(153);
    expect(applied.filter((v) => v === 153)).toHaveLength(1);
    for (let i = 1; i < applied.length; i++) expect(applied[i]).toBeGreaterThanOrEqual(applied[i - 1]);
  });

  it("stops at cancel", () => {
    const applied: number[] = [];
    const cancel = animateValue(100, 1000, (v) => applied.push(v));
    vi.advanceTimersByTime(100);
    const seen = applied.length;
    expect(seen).toBeGreaterThan(0);
    cancel();
    vi.advanceTimersByTime(2000);
    expect(applied).toHaveLength(seen);
    expect(applied).not.toContain(100);
  });

  it("follows the easing given", () => {
    const applied: number[] = [];
    animateValue(100, 1000, (v) => applied.push(v), (p) => p);
    vi.advanceTimersByTime(500);
    const mid = applied.at(-1)!;
    expect(mid).toBeGreaterThan(40);
    expect(mid).toBeLessThan(60);
  });
});
