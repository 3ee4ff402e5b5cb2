// The waveform's tick as a pure function: state, parameters and level in, the next state and one
// scale per column out. The component only writes the scales into its elements.

export type WaveformParams = {
  count: number;
  slow: boolean;
  demo: boolean;
  minScale: number;
  idleBase: number;
  idleWave: number;
  attack: number;
  release: number;
  phaseBase: number;
  phaseGain: number;
};

export type WaveformState = {
  tick: number;
  envelope: number;
  ceiling: number;
  floor: number;
  armed: boolean;
  phase: number;
};

export const WAVEFORM_DEFAULTS = {
  rows: 5,
  color: "var(--pop-accent)",
  barWidth: 2,
  minScale: 0.12,
  idleBase: 0.2,
  idleWave: 0.06,
  attack: 0.8,
  release: 0.3,
  phaseBase: 0.14,
  phaseGain: 0.2,
} as const;

/** Tick periods in milliseconds. */
export const SLOW_TICK_MS = 80;
export const LIVE_TICK_MS = 45;

/** Silence: a level at or below this disarms the gain. */
const SILENCE = 0.0001;

export function initialWaveformState(): WaveformState {
  return { tick: 0, envelope: 0, ceiling: 0.05, floor: 0, armed: false, phase: 0 };
}

function clamp01(x: number): number {
  return x < 0 ? 0 : x > 1 ? 1 : x;
}

/** The level as the tick reads it: null, undefined and non-numbers count as silence. */
export function readLevel(level: unknown): number {
  return typeof level === "number" && Number.isFinite(level) ? level : 0;
}

export function waveformTick(
  prev: WaveformState,
  p: WaveformParams,
  level: number | null | undefined,
): { state: WaveformState; scales: number[] } {
  const state = { ...prev };
  const t = prev.tick + 1;
  state.tick = t;
  let a: number;
  let step: number;
  if (p.slow) {
    const target = 0.5 + 0.5 * (0.55 * Math.sin(0.06 * t) + 0.3 * Math.sin(0.029 * t) + 0.15 * Math.sin(0.013 * t));
    state.envelope += (target - state.envelope) * 0.25;
    a = 0.22 + 0.46 * state.envelope;
    step = 0.18;
  } else {
    let target: number;
    if (p.demo) {
      const burst = Math.abs(Math.sin(0.09 * t)) * (0.5 + 0.5 * Math.abs(Math.sin(0.31 * t)));
      target = Math.max(0, Math.sin(0.04 * t)) * Math.pow(burst, 0.6);
    } else {
      const L = readLevel(level);
      if (!state.armed && L > SILENCE) {
        state.floor = L;
        state.ceiling = Math.max(1.5 * L, 0.05);
        state.armed = true;
      } else if (L <= SILENCE) {
        state.armed = false;
      }
      state.ceiling = Math.max(L, state.ceiling * 0.985);
      state.floor = Math.min(L, state.floor + 0.0008);
      const range = Math.max(0.006, (state.ceiling - state.floor) * 0.65);
      const y = clamp01((L - state.floor) / range);
      target = y < 0.08 ? 0 : Math.pow((y - 0.08) / 0.92, 0.55);
    }
    target = clamp01(target);
    state.envelope += (target - state.envelope) * (target > state.envelope ? p.attack : p.release);
    const base = p.idleBase + p.idleWave * Math.sin(0.045 * t);
    a = base + (1 - base) * state.envelope;
    step = p.phaseBase + p.phaseGain * state.envelope;
  }
  state.phase += step;
  const scales: number[] = [];
  for (let i = 0; i < p.count; i++) {
    const w = 0.5 + 0.5 * (0.6 * Math.sin(state.phase + 0.8 * i) + 0.4 * Math.sin(1.9 * state.phase + 0.5 * i));
    scales.push(Math.max(p.minScale, Math.min(1, a * (0.5 + 0.5 * w))));
  }
  return { state, scales };
}

/** How many dots of a column are lit from the bottom at scale `s` (nearest integer, halves up). */
export function litDots(s: number, rows: number): number {
  return Math.floor(s * rows + 0.5);
}

/** The opacity of row `r` (0 at the top) of a column with `lit` dots lit. */
export function dotOpacity(r: number, rows: number, lit: number): number {
  return r >= rows - lit ? 1 : 0.1;
}

/** A bar's vertical scale as written into its transform. */
export function barTransform(s: number): string {
  return `scaleY(${s.toFixed(3)})`;
}

/** A bar's height in pixels when heights are animated instead of scales. */
export function barHeight(s: number, height: number): string {
  return `${(s * height).toFixed(1)}px`;
}
