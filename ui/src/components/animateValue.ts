// A frame-driven tween: the caller's apply function writes straight into the DOM, so a running
// animation never re-renders the component tree.

export type Easing = (p: number) => number;

export const easeOutCubic: Easing = (p) => 1 - (1 - p) ** 3;

/** Tweens from 0 to `target` over `durationMs`; answers the function that cancels it. */
export function animateValue(
  target: number,
  durationMs: number,
  apply: (value: number) => void,
  easing: Easing = easeOutCubic,
): () => void {
  if (!Number.isFinite(target) || target <= 0) {
    apply(0);
    return () => {};
  }
  const span = Math.max(1, durationMs);
  const start = performance.now();
  let frame: number | null = null;
  const step = (time: number) => {
    // A frame's timestamp may precede the call that started the tween.
    const p = Math.min(1, Math.max(0, time - start) / span);
    if (p < 1) {
      apply(target * easing(p));
      frame = requestAnimationFrame(step);
    } else {
      frame = null;
      apply(target);
    }
  };
  frame = requestAnimationFrame(step);
  return () => {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
  };
}
