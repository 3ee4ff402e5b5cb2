// Measures re-merging and regrouping the history view's rows (500 rows over several pages).
// Run in Chromium through the page rig (tests/bench-regroup.mjs prints the figures).
import type { HistoryItem, HistoryPage, RecordingMetadata } from "../src/bindings";
import { groupRows, mergeRows } from "../src/views/History/rows";

export function historyFixture(now: Date, count = 500): { pages: HistoryPage[]; local: RecordingMetadata[] } {
  const items: HistoryItem[] = [];
  for (let i = 0; i < count; i++) {
    // One every 37 minutes: spans today, yesterday, the week and a dozen dated groups.
    const at = new Date(now.getTime() - i * 37 * 60_000).toISOString();
    items.push({ id: `item-${i}`, created_at: at, text: `dictado número ${i} `.repeat(4), status: "ok", provider: null, model: null, latency_ms: null });
  }
  const pages: HistoryPage[] = [];
  for (let i = 0; i < items.length; i += 30) pages.push({ items: items.slice(i, i + 30), next_before: null });
  const local = items.slice(0, 8).map(
    (item, i) =>
      ({ uuid: `local-${i}`, captured_at: item.created_at, status: i % 2 ? "failed" : "pending", last_error: i % 2 ? "sin red" : null }) as RecordingMetadata,
  );
  return { pages, local };
}

/** Median, 95th percentile and worst milliseconds of `runs` merges plus regroups. */
export function measureRegroup(runs = 200): { medianMs: number; p95Ms: number; worstMs: number; groups: number } {
  const now = new Date();
  const { pages, local } = historyFixture(now);
  const times: number[] = [];
  let groups = 0;
  for (let r = 0; r < runs; r++) {
    const t0 = performance.now();
    const rows = mergeRows({
      firstPage: pages[0],
      morePages: pages.slice(1),
      searching: false,
      searchResults: null,
      query: "",
      local,
      hidden: new Set(["item-3"]),
      retries: new Map(),
    });
    groups = groupRows(rows, now).length;
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return {
    medianMs: times[Math.floor(times.length / 2)],
    p95Ms: times[Math.floor(times.length * 0.95)],
    worstMs: times[times.length - 1],
    groups,
  };
}
