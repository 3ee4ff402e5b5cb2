// The wordmark's click animation as plain data and formulas: the typing script, the timings of
// the states that follow it, and the height of each wave bar at a moment. The component only
// plays them.

/** One step of the typing script: `text` replaces the shown text `delay` ms after the previous step. */
export type TypeStep = { text: string; delay: number };

/** Pause between the last typed text and the first erased character. */
export const ERASE_HOLD_MS = 520;
/** One erased character per step. */
export const ERASE_STEP_MS = 44;
/** From the script's last step to the waves. */
export const AFTER_TYPE_MS = 80;

// `velno.lab.logoanim` is written by nothing and only its defaults are known, so the animation
// settings are constants: all bars at once, long waves, normal tempo, fast exit, abrupt reveal,
// fast reveal, minimal gap.
export const WAVES_DURATION_MS = 1700;
export const WAVES_TEMPO = 1;
export const WAVES_EXIT_FACTOR = 0.55;
export const BAR_FADE_MS = 200 * WAVES_EXIT_FACTOR;
export const AFTER_BARS_MS = 40;
export const GAP_MS = 90;
export const REVEAL_MS = 160 * 0.7;
export const AFTER_REVEAL_MS = 130;
export const BAR_FADE_EASING = "cubic-bezier(0.4, 0, 1, 1)";

/** Bars over the word: 16, or 5 over the collapsed sidebar's single letter. */
export function barCount(collapsed: boolean): number {
  return collapsed ? 5 : 16;
}

/** The scale a bar stands at before the first animation frame. */
export const BAR_START_SCALE = 0.4;

/**
 * The script that types and erases `word`. Steps count characters (code points), so a letter
 * outside the basic plane is never split. Typing goes up to the larger of 5 and n - 1 characters,
 * so a word of six or more characters never shows its last letter, and a shorter one repeats in
 * full; the "i" and "o" steps are the typist's slips.
 */
export function typeScript(word: string): TypeStep[] {
  const chars = Array.from(word);
  const n = chars.length;
  const first = (k: number) => chars.slice(0, k).join("");
  if (n <= 1) {
    return [
      { text: word, delay: 200 },
      { text: "", delay: 360 },
    ];
  }
  const steps: TypeStep[] = [
    { text: first(1), delay: 170 },
    { text: first(1) + "i", delay: 220 },
    { text: first(1), delay: 200 },
    { text: first(2), delay: 240 },
  ];
  const m = Math.max(5, n - 1);
  for (let k = 3; k <= m; k++) steps.push({ text: first(k), delay: k % 2 === 0 ? 150 : 240 });
  if (m >= 4) {
    steps.push({ text: first(m - 1) + "o", delay: 180 });
    steps.push({ text: first(m - 1), delay: 180 });
    steps.push({ text: first(m), delay: 190 });
  }
  // Erase from what the last step showed, one character at a time.
  const shown = Array.from(steps[steps.length - 1].text);
  for (let len = shown.length - 1; len >= 0; len--) {
    steps.push({ text: shown.slice(0, len).join(""), delay: len === shown.length - 1 ? ERASE_HOLD_MS : ERASE_STEP_MS });
  }
  return steps;
}

/** Total time of a script, from its start to its last step. */
export function scriptDuration(steps: readonly TypeStep[]): number {
  return steps.reduce((sum, step) => sum + step.delay, 0);
}

/**
 * The vertical scale of bar `i` (from 0) at `t` seconds since the bars appeared (tempo applied):
 * a shared swell times the bar's own mix of three sines, clamped, never below 0.04.
 */
export function barScale(i: number, t: number): number {
  const c = 0.45 + 0.35 * Math.sin(2.2 * t - 0.5) + 0.2 * Math.sin(0.8 * t) + 0.1 * Math.sin(4.5 * t);
  const m = Math.abs(c);
  const a = 4 + 0.3 * (i % 5);
  const b = 9.2 + 0.42 * (i % 7);
  const cc = 17.5 + 0.55 * (i % 3);
  const p = -0.45 * i;
  const s = 0.55 * Math.sin(a * t + p) + 0.28 * Math.sin(b * t + 1.3 * p) + 0.17 * Math.sin(cc * t + 0.7 * p);
  const u = Math.min(1, Math.max(0.08, m * (0.35 + 0.65 * Math.abs(s))));
  return Math.max(0.04, u);
}

/** The transform written for a bar: the scale with three decimals. */
export function barTransform(scale: number): string {
  return `scaleY(${scale.toFixed(3)})`;
}

/** The bars' height: the larger of 10 px and 0.72 of the measured word's height. */
export function barHeight(measuredHeight: number): number {
  return Math.max(10, 0.72 * measuredHeight);
}
