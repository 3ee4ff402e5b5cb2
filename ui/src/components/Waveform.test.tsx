import { act, render } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Waveform, type WaveformProps } from "./Waveform";
import { barTransform, initialWaveformState, WAVEFORM_DEFAULTS, waveformTick } from "./waveformTick";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function mount(props: WaveformProps) {
  const onRender = vi.fn();
  const view = render(
    <Profiler id="waveform" onRender={onRender}>
      <Waveform {...props} />
    </Profiler>,
  );
  const rerender = (next: WaveformProps) =>
    view.rerender(
      <Profiler id="waveform" onRender={onRender}>
        <Waveform {...next} />
      </Profiler>,
    );
  const items = () => Array.from(view.container.firstElementChild!.children) as HTMLElement[];
  return { onRender, rerender, items, view };
}

/** The transforms the pure tick gives after each of `levels`. */
function expectedTransforms(count: number, levels: number[], slowFrom = Infinity) {
  let state = initialWaveformState();
  let scales: number[] = [];
  levels.forEach((level, i) => {
    ({ state, scales } = waveformTick(state, { ...WAVEFORM_DEFAULTS, count, demo: false, slow: i >= slowFrom }, level));
  });
  return scales.map(barTransform);
}

const bars = { width: 66, height: 13, count: 14 };

describe("Waveform", () => {
  it("draws count bars at scale 0.05 and ticks every 45 ms without rendering again", () => {
    const { onRender, items } = mount({ ...bars, level: 0 });
    expect(items()).toHaveLength(14);
    expect(items()[0].style.transform).toBe("scaleY(0.05)");
    const renders = onRender.mock.calls.length;
    act(() => vi.advanceTimersByTime(44));
    expect(items()[0].style.transform).toBe("scaleY(0.05)");
    act(() => vi.advanceTimersByTime(1));
    expect(items().map((b) => b.style.transform)).toEqual(expectedTransforms(14, [0]));
    act(() => vi.advanceTimersByTime(45 * 100));
    expect(items().map((b) => b.style.transform)).toEqual(expectedTransforms(14, Array(101).fill(0)));
    expect(onRender.mock.calls.length).toBe(renders);
  });

  it("reads a new level at the next tick without restarting the timer", () => {
    const { rerender, items } = mount({ ...bars, level: 0 });
    act(() => vi.advanceTimersByTime(40));
    rerender({ ...bars, level: 0.01 });
    act(() => vi.advanceTimersByTime(5)); // 45 ms after the start: a restarted timer would wait 45 more
    expect(items().map((b) => b.style.transform)).toEqual(expectedTransforms(14, [0.01]));
    rerender({ ...bars, level: 0.3, color: "red", width: 80 });
    act(() => vi.advanceTimersByTime(45));
    expect(items().map((b) => b.style.transform)).toEqual(expectedTransforms(14, [0.01, 0.3]));
  });

  it("keeps its state across a restart for slow mode, then ticks every 80 ms", () => {
    const { rerender, items } = mount({ ...bars, level: 0.01 });
    act(() => vi.advanceTimersByTime(90)); // two live ticks
    rerender({ ...bars, level: 0.01, slow: true });
    act(() => vi.advanceTimersByTime(79));
    expect(items().map((b) => b.style.transform)).toEqual(expectedTransforms(14, [0.01, 0.01]));
    act(() => vi.advanceTimersByTime(1));
    expect(items().map((b) => b.style.transform)).toEqual(expectedTransforms(14, [0.01, 0.01, 0], 2));
  });

  it("stops its timer when removed", () => {
    const { view } = mount({ ...bars });
    expect(vi.getTimerCount()).toBe(1);
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("sets heights instead of scales when asked", () => {
    const { items } = mount({ ...bars, animateHeight: true, barWidth: 3 });
    expect(items()[0].style.height).toBe("3px");
    act(() => vi.advanceTimersByTime(45));
    const { scales } = waveformTick(initialWaveformState(), { ...WAVEFORM_DEFAULTS, count: 14, demo: false, slow: false }, 0);
    expect(items().map((b) => Number.parseFloat(b.style.height))).toEqual(scales.map((s) => Number((s * 13).toFixed(1))));
    expect(items()[0].style.transform).toBe("");
  });

  it("lights dots from the bottom of each column", () => {
    const { items } = mount({ width: 66, height: 13, count: 16, dots: true, rows: 4, level: 0 });
    expect(items()).toHaveLength(64);
    expect(items().every((d) => d.style.opacity === "0.1")).toBe(true);
    act(() => vi.advanceTimersByTime(45 * 50));
    for (let column = 0; column < 16; column++) {
      const lit = [0, 1, 2, 3].map((r) => items()[r * 16 + column].style.opacity);
      // Silent: at most the lowest dot, and never a lit dot above an unlit one.
      expect(lit.slice(0, 3)).toEqual(["0.1", "0.1", "0.1"]);
      expect(["0.1", "1"]).toContain(lit[3]);
    }
  });
});
