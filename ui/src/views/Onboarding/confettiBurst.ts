// The finale's confetti: three shots fired together on our own full-window canvas. The library
// draws on the page's thread (its blob worker is refused by the page policy), and the burst is
// not skipped under reduced motion. The canvas outlives the finale and leaves once the pieces fell.
import confetti from "canvas-confetti";

export const CONFETTI_Z_INDEX = 2000;
const COLORS = ["#7d8a4e", "#cf7c4f", "#e8dcc0"];

export const CONFETTI_SHOTS: confetti.Options[] = [
  { particleCount: 90, spread: 78, startVelocity: 48, origin: { x: 0.5, y: 0.5 } },
  { particleCount: 55, angle: 60, spread: 60, origin: { x: 0, y: 0.7 } },
  { particleCount: 55, angle: 120, spread: 60, origin: { x: 1, y: 0.7 } },
];

export function fireConfettiBurst(): Promise<void> {
  const canvas = document.createElement("canvas");
  canvas.className = "confetti-canvas";
  Object.assign(canvas.style, {
    position: "fixed",
    inset: "0",
    width: "100%",
    height: "100%",
    pointerEvents: "none",
    zIndex: String(CONFETTI_Z_INDEX),
  });
  document.body.appendChild(canvas);
  const fire = confetti.create(canvas, { resize: true, useWorker: false, disableForReducedMotion: false });
  const shots = CONFETTI_SHOTS.map((shot) =>
    fire({ ...shot, colors: COLORS, zIndex: CONFETTI_Z_INDEX, disableForReducedMotion: false }),
  );
  return Promise.all(shots).then(
    () => {
      fire.reset();
      canvas.remove();
    },
    () => canvas.remove(),
  );
}
