// A measurement, not a check (run with VELNO_MEASURE=1): how long after the start-up answer the
// main page commits the screen that answer chooses, and in which animation frame it is painted.
import { it } from "vitest";
import { openPage } from "../browser";

const RUNS = 20;

it.runIf(process.env.VELNO_MEASURE === "1")("first screen after the session answer", async () => {
  const commitMs: number[] = [];
  const frames: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const { page } = await openPage("/index.html", {
      clock: false,
      host: {
        answers: {
          get_settings: { error: { kind: "io", message: "x" } },
          session_status: { held: true },
          hotkey_paused: { value: false },
          recording_status: { value: null },
          list_audio_devices: { value: [] },
        },
      },
    });
    await page.waitForSelector("[data-screen='shell']");
    await page.waitForFunction(() => (window as any).__velnoFake.heldCalls().length > 0);
    const result = await page.evaluate(
      () =>
        new Promise<{ commit: number; frame: number }>((resolve) => {
          let frame = 0;
          let start = 0;
          const tick = () => {
            frame++;
            requestAnimationFrame(tick);
          };
          requestAnimationFrame(() => {
            // Released at the start of a frame, as an answer arriving mid-frame would be at worst.
            start = performance.now();
            frame = 0;
            requestAnimationFrame(tick);
            const observer = new MutationObserver(() => {
              if (!document.querySelector("[data-screen='sign-in']")) return;
              observer.disconnect();
              const commit = performance.now() - start;
              const committedIn = frame;
              // The first frame that begins after the commit paints it.
              requestAnimationFrame(() => resolve({ commit, frame: committedIn + 1 }));
            });
            observer.observe(document.getElementById("root")!, { subtree: true, childList: true, attributes: true });
            (window as any).__velnoFake.release("session_status", {
              value: { logged_in: false, email: null, needs_onboarding: false },
            });
          });
        }),
    );
    commitMs.push(result.commit);
    frames.push(result.frame);
    await page.context().close();
  }
  const sorted = [...commitMs].sort((a, b) => a - b);
  console.log(
    `first screen: commit after the answer median ${sorted[RUNS >> 1].toFixed(1)} ms, max ${sorted[RUNS - 1].toFixed(1)} ms; ` +
      `painted in frame ${Math.max(...frames)} at the latest (frames counted from the answer)`,
  );
});
