// Statistics for the analytics view's browser tests, on a Wednesday in Madrid whose 26 weeks
// hold both clock changes of 2025-2026.
import { newPage, pageServer, type OpenedPage, type PageOptions } from "../browser";
import { stats } from "./historyFixtures";

/** Wednesday 15 April 2026, 10:00 in Madrid. */
export const WEDNESDAY = new Date("2026-04-15T10:00:00+02:00");
/** The heat map's first Monday for WEDNESDAY. */
export const FIRST_MONDAY = "2025-10-20";

export const day = (date: string, words: number, count = 1, duration_ms = 60_000) => ({ date, words, count, duration_ms });

export const DAYS = [
  day("2026-04-15", 50, 3, 90_000), // today
  day("2026-04-14", 99), // yesterday: the lightest colour
  day("2026-04-13", 100), // the second colour
  day("2026-04-10", 799), // the third colour
  day("2026-04-09", 800, 2), // full accent
  day("2026-03-29", 400), // the clocks go forward
  day("2026-03-01", 60, 2), // first of a month
  day("2026-01-07", 0), // a day without words
  day("2025-10-20", 10), // the grid's first cell
  day("2025-10-19", 300), // the day before the grid: not in the meta count
  day("2026-04-16", 700), // tomorrow: not in the grid either
];

export const analyticsStats = (over: Record<string, unknown> = {}) => stats({ words_per_day: DAYS, ...over });

/** The heat-map cell index of a date of WEDNESDAY's grid (cells run in date order). */
export function cellIndex(date: string): number {
  return Math.round((Date.parse(`${date}T00:00:00Z`) - Date.parse(`${FIRST_MONDAY}T00:00:00Z`)) / 86_400_000);
}

// Counts React's commits through the hook its production build offers to developer tools; the
// shipped page has no hook of its own. Installed before any page script.
const COMMIT_COUNTER = `(() => {
  const commits = [];
  Object.defineProperty(window, "__commits", { value: commits });
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject() { return 1; },
    onCommitFiberRoot() { commits.push(performance.now()); },
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    checkDCE() {},
  };
})();`;

/**
 * Mounts the view in the harness (no StrictMode) with React's commits counted in window.__commits,
 * the page clock paused a second after `clock` before the page loads: only runFor moves it.
 */
export async function mountPaused(props: Record<string, unknown>, options: PageOptions & { clock: Date }): Promise<OpenedPage> {
  const opened = await newPage({ ...options, pausedAt: new Date(options.clock.getTime() + 1000) });
  await opened.page.addInitScript({ content: COMMIT_COUNTER });
  const { origin } = await pageServer();
  await opened.page.goto(`${origin}/harness/main.html`);
  await opened.page.waitForFunction(() => document.documentElement.dataset.harness === "ready");
  await opened.page.evaluate(
    ([m, p]) => (window as any).__harness.mount(m, null, p, false),
    ["views/Analiticas/AnaliticasView", props] as const,
  );
  return opened;
}

export const commits = (opened: OpenedPage) => opened.page.evaluate(() => ((window as any).__commits as number[]).length);
