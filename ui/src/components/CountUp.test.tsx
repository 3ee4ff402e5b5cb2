import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CountUp } from "./CountUp";
import { formatNumber } from "./formats";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "performance"] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("CountUp", () => {
  it("starts at format(0), counts up, and restarts from 0 when the value changes mid-count", () => {
    const { container, rerender } = render(<CountUp value={100} durationMs={1000} format={formatNumber} />);
    const text = () => container.textContent;
    expect(text()).toBe("0");
    act(() => vi.advanceTimersByTime(300));
    const mid = Number(text());
    expect(mid).toBeGreaterThan(0);
    expect(mid).toBeLessThan(100);
    rerender(<CountUp value={20_000} durationMs={1000} format={formatNumber} />);
    expect(text()).toBe("0");
    act(() => vi.advanceTimersByTime(2000));
    expect(text()).toBe("20.000");
  });

  it("shows format(0) for a value of zero", () => {
    const { container } = render(<CountUp value={0} format={(n) => `${n} s`} />);
    act(() => vi.advanceTimersByTime(2000));
    expect(container.textContent).toBe("0 s");
  });
});
