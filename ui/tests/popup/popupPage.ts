// Opening the built popup page for a test: a 240 x 240 window under the fake host with the popup's
// grant, the page clock paused so that every poll happens when the test moves time, and a probe
// that counts React commits (through the developer-tools hook React looks for) and live timers.
import type { Page } from "playwright-core";
import { CLOCK_START, newPage, type OpenedPage, pageServer } from "../browser";
import type { Answer } from "../fakeHost";

/** The page clock when the popup loads: every poll time is counted from here. */
export const LOAD_TIME = CLOCK_START.getTime() + 1000;

export const IDLE_ANSWERS: Record<string, Answer> = {
  popup_get_config: { value: "" },
  recording_status: { value: null },
  popup_processing: { value: false },
  popup_audio_level: { value: 0 },
  popup_get_notice: { value: "" },
  popup_set_zones: { value: null },
  popup_set_notice: { value: null },
};

const PROBE = `(() => {
  const live = new Set();
  const setI = window.setInterval, clearI = window.clearInterval, setT = window.setTimeout, clearT = window.clearTimeout;
  window.setInterval = function (fn, ms, ...rest) { const id = setI.call(window, fn, ms, ...rest); live.add(id); return id; };
  window.clearInterval = function (id) { live.delete(id); return clearI.call(window, id); };
  window.setTimeout = function (fn, ms, ...rest) {
    const id = setT.call(window, function (...a) { live.delete(id); return typeof fn === "function" ? fn.apply(this, a) : undefined; }, ms, ...rest);
    live.add(id);
    return id;
  };
  window.clearTimeout = function (id) { live.delete(id); return clearT.call(window, id); };
  let commits = 0;
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true, isDisabled: false, renderers: new Map(),
    inject() { return 1; }, checkDCE() {}, onScheduleFiberRoot() {},
    onCommitFiberRoot() { commits += 1; }, onCommitFiberUnmount() {}, onPostCommitFiberRoot() {},
  };
  Object.defineProperty(window, "__popupProbe", { value: { liveTimers: () => live.size, commits: () => commits } });
})();`;

export type PopupOptions = {
  answers?: Record<string, Answer>;
  queues?: Record<string, Answer[]>;
  storage?: Record<string, string>;
  colorScheme?: "light" | "dark";
};

export async function openPopup(options: PopupOptions = {}): Promise<OpenedPage> {
  const opened = await newPage({
    host: { window: "popup", answers: { ...IDLE_ANSWERS, ...options.answers }, queues: options.queues },
    viewport: { width: 240, height: 240 },
    storage: options.storage,
    colorScheme: options.colorScheme,
    reducedMotion: "no-preference",
    pausedAt: new Date(LOAD_TIME),
  });
  await opened.page.addInitScript({ content: PROBE });
  const { origin } = await pageServer();
  await opened.page.goto(`${origin}/popup.html`);
  await opened.page.waitForSelector(".bubble-root");
  return opened;
}

export const probe = {
  commits: (page: Page) => page.evaluate(() => (window as any).__popupProbe.commits() as number),
  liveTimers: (page: Page) => page.evaluate(() => (window as any).__popupProbe.liveTimers() as number),
};

/** Times (from load) of every call of `cmd`. */
export async function callTimes(opened: OpenedPage, cmd: string): Promise<number[]> {
  return (await opened.host.calls(cmd)).map((c) => c.at - LOAD_TIME);
}

/** How many calls the page has made; cheap after long runs. */
export function callCount(page: Page): Promise<number> {
  return page.evaluate(() => (window as any).__velnoFake.state.calls.length as number);
}

export const capture = (elapsed_ms: number) => ({ value: { uuid: "u-1", elapsed_ms } });

/** The event the native side sends the popup whenever something the page polls changes. */
export const POPUP_CHANGED = "popup-state-changed";
/** The safety poll of an idle page. */
export const IDLE_POLL_MS = 60_000;

/** Nudges the page as the native side does after changing what it polls. */
export async function nudge(opened: OpenedPage): Promise<void> {
  const heard = await opened.host.emit(POPUP_CHANGED, null);
  if (heard !== 1) throw new Error(`the popup page should listen once for ${POPUP_CHANGED}, heard ${heard}`);
}

export const errorNotice = (extra: Record<string, unknown> = {}) =>
  JSON.stringify({
    kind: "error",
    title: "Se nos ha ido el santo al cielo",
    subtitle: "No pudimos transcribir. Inténtalo de nuevo.",
    segundos: 5,
    ...extra,
  });

/** What the page draws: the pill's clip state, and which content or card is shown. */
export function drawn(page: Page) {
  return page.evaluate(() => {
    const pill = document.querySelector<HTMLElement>(".pop-pill");
    return {
      clip: pill?.dataset.clip ?? null,
      shaking: document.querySelector(".notice-shake") !== null,
      card: document.querySelector(".notice-card")?.textContent ?? null,
      content: document.querySelector(".pill-content")
        ? "pill"
        : document.querySelector(".proc-bar-track")
          ? "barra"
          : document.querySelector(".proc-loop")
            ? "lazo"
            : null,
    };
  });
}

/** Waits (real time) for the CSS animations of the page to finish. */
export async function settleAnimations(page: Page): Promise<void> {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
}
