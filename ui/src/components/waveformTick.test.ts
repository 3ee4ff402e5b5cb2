import { describe, expect, it } from "vitest";
import {
  barHeight,
  barTransform,
  dotOpacity,
  initialWaveformState,
  litDots,
  WAVEFORM_DEFAULTS,
  type WaveformParams,
  type WaveformState,
  waveformTick,
} from "./waveformTick";

const live: WaveformParams = { ...WAVEFORM_DEFAULTS, count: 14, slow: false, demo: false };

/** Runs the tick over a list of levels; every state and scale list along the way. */
function run(params: WaveformParams, levels: number[], from: WaveformState = initialWaveformState()) {
  const out: { state: WaveformState; scales: number[] }[] = [];
  let state = from;
  for (const level of levels) {
    const next = waveformTick(state, params, level);
    out.push(next);
    state = next.state;
  }
  return out;
}

const repeat = (level: number, n: number) => Array<number>(n).fill(level);
const amplitudeBound = (scales: number[]) => Math.max(...scales);

describe("waveform tick: live mode", () => {
  it("keeps silence at the idle amplitude, breathing slowly, with the gain disarmed", () => {
    const ticks = run(live, repeat(0, 400));
    for (const { state, scales } of ticks) {
      expect(state.envelope).toBe(0);
      expect(state.armed).toBe(false);
      for (const s of scales) {
        expect(s).toBeGreaterThanOrEqual(0.12);
        expect(s).toBeLessThanOrEqual(0.26 + 1e-12);
      }
    }
    // The idle swell: the loudest bar of some tick stands clearly above the quietest tick's.
    const peaks = ticks.map((t) => amplitudeBound(t.scales));
    expect(Math.max(...peaks) - Math.min(...peaks)).toBeGreaterThan(0.05);
    // With no signal the phase advances by phaseBase per tick.
    expect(ticks[9].state.phase).toBeCloseTo(1.4, 12);
  });

  it("counts null and non-numbers as silence", () => {
    const [fromNull] = run(live, [null as unknown as number]);
    const [fromNaN] = run(live, [Number.NaN]);
    const [fromZero] = run(live, [0]);
    expect(fromNull).toEqual(fromZero);
    expect(fromNaN).toEqual(fromZero);
  });

  it("only seeds the gain on the first sound after silence", () => {
    const [, first] = run(live, [0, 0.3]);
    expect(first.state.armed).toBe(true);
    expect(first.state.floor).toBe(0.3);
    expect(first.state.ceiling).toBeCloseTo(0.45 * 0.985, 12);
    expect(first.state.envelope).toBe(0);
    expect(amplitudeBound(first.scales)).toBeLessThanOrEqual(0.26);
  });

  it("rises close to full amplitude within two ticks of a louder level (attack 0.8)", () => {
    const [, , one, two] = run(live, [0, 0.01, 0.3, 0.3]);
    expect(one.state.envelope).toBeCloseTo(0.8, 12);
    expect(two.state.envelope).toBeCloseTo(0.96, 12);
    expect(amplitudeBound(two.scales)).toBeGreaterThan(0.9 * 0.5);
  });

  it("falls with the release share when the level drops", () => {
    const ticks = run(live, [0, 0.01, 0.3, 0.3, 0.011]);
    const before = ticks[3].state.envelope;
    expect(ticks[4].state.envelope).toBeCloseTo(before * 0.7, 12);
  });

  it("disarms on silence and seeds afresh on the next sound", () => {
    const ticks = run(live, [0.2, 0.25, 0, 0.05]);
    expect(ticks[2].state.armed).toBe(false);
    expect(ticks[3].state.floor).toBe(0.05);
    expect(ticks[3].state.ceiling).toBeCloseTo(0.075 * 0.985, 12);
  });

  it("holds a steady level at full amplitude until the floor creeps within reach, about 16 s", () => {
    const held = run(live, [0.01, ...repeat(0.3, 420)]);
    // Bars between half and full height while the level is above the usable floor.
    for (const tick of held.slice(3, 340)) {
      expect(tick.state.envelope).toBeGreaterThan(0.95);
      for (const s of tick.scales) expect(s).toBeGreaterThanOrEqual(0.5 * 0.96);
    }
    const floorNear = held.findIndex((t) => 0.3 - t.state.floor <= 0.006);
    const idle = held.findIndex((t, i) => i > 3 && t.state.envelope < 0.1);
    expect(floorNear * 45).toBeGreaterThan(15_500);
    expect(floorNear * 45).toBeLessThan(16_500);
    // Idle again within about seven ticks of that, plus the release's tail.
    expect(idle - floorNear).toBeGreaterThan(5);
    expect(idle - floorNear).toBeLessThan(18);
  });

  it("never lets a bar below minScale or above full height", () => {
    const noisy = Array.from({ length: 500 }, (_, i) => Math.abs(Math.sin(i * 1.7)) * (i % 37 === 0 ? 0 : 1));
    for (const { scales } of run({ ...live, minScale: 0.3 }, noisy)) {
      for (const s of scales) {
        expect(s).toBeGreaterThanOrEqual(0.3);
        expect(s).toBeLessThanOrEqual(1);
      }
    }
  });
});

describe("waveform tick: demo and slow modes ignore the level and the gain", () => {
  it.each([
    ["demo", { ...live, demo: true }],
    ["slow", { ...live, slow: true }],
    ["slow overrides demo", { ...live, slow: true, demo: true }],
  ])("%s", (_name, params) => {
    const quiet = run(params, repeat(0, 300));
    const loud = run(params, repeat(1, 300));
    expect(loud).toEqual(quiet);
    for (const { state } of loud) {
      expect(state.floor).toBe(0);
      expect(state.ceiling).toBe(0.05);
      expect(state.armed).toBe(false);
    }
  });

  it("slow mode breathes between 0.22 and 0.68 with a phase step of 0.18", () => {
    const ticks = run({ ...live, slow: true }, repeat(0.5, 3000));
    const amplitudes = ticks.map((t) => 0.22 + 0.46 * t.state.envelope);
    expect(Math.min(...amplitudes)).toBeGreaterThanOrEqual(0.22);
    expect(Math.max(...amplitudes)).toBeLessThanOrEqual(0.68);
    expect(Math.max(...amplitudes) - Math.min(...amplitudes)).toBeGreaterThan(0.3);
    expect(ticks[99].state.phase).toBeCloseTo(18, 9);
  });

  it("slow mode keeps the gain state it was handed", () => {
    const armed = run(live, [0.2, 0.2]).at(-1)!.state;
    const [slow] = run({ ...live, slow: true }, [0.9], armed);
    expect([slow.state.floor, slow.state.ceiling, slow.state.armed]).toEqual([armed.floor, armed.ceiling, true]);
    expect(slow.state.tick).toBe(armed.tick + 1);
  });

  it("demo mode plays its pattern: silent while sin(0.04 t) is negative, moving otherwise", () => {
    const ticks = run({ ...live, demo: true }, repeat(0, 160));
    // t from 79 to 157 has sin(0.04 t) < 0: the target is 0 and the envelope only falls.
    for (let t = 80; t < 157; t++) expect(ticks[t].state.envelope).toBeLessThanOrEqual(ticks[t - 1].state.envelope);
    expect(Math.max(...ticks.slice(0, 78).map((x) => x.state.envelope))).toBeGreaterThan(0.3);
  });
});

describe("dots and written values", () => {
  it.each([
    [0.5, 4, 2],
    [0.12, 4, 0],
    [0.125, 4, 1], // 0.5 rounds up
    [1, 4, 4],
    [0.26, 4, 1],
    [0.26, 5, 1],
    [0.3, 5, 2], // 1.5 rounds up
  ])("scale %f over %i rows lights %i", (s, rows, lit) => {
    expect(litDots(s, rows)).toBe(lit);
  });

  it("lights dots from the bottom", () => {
    expect([0, 1, 2, 3].map((r) => dotOpacity(r, 4, 2))).toEqual([0.1, 0.1, 1, 1]);
    expect([0, 1, 2, 3].map((r) => dotOpacity(r, 4, 0))).toEqual([0.1, 0.1, 0.1, 0.1]);
  });

  it("a silent grid lights at most the lowest dot with the default rows and with 4", () => {
    for (const rows of [4, 5]) {
      for (const { scales } of run(live, repeat(0, 300))) for (const s of scales) expect(litDots(s, rows)).toBeLessThanOrEqual(1);
    }
  });

  it("writes scales with three decimals and heights with one", () => {
    expect(barTransform(0.12345)).toBe("scaleY(0.123)");
    expect(barTransform(1)).toBe("scaleY(1.000)");
    expect(barHeight(0.5, 13)).toBe("6.5px");
    expect(barHeight(0.123, 13)).toBe("1.6px");
  });
});
