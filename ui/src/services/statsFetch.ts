// The one fetch behind the "stats:global" cache key: the home view's figures and the analytics
// view share both, so either view's answer serves the other at once.
import { type HistoryStats, historyStats } from "../bindings";
import { pageTimeZone } from "../components/formats";

// Read once per page load: the service counts days in this zone, and a zone that changed
// between two fetches would give two different calendars under the same cache key.
let zone: string | undefined;

/** history_stats in the page's IANA time zone ("UTC" when the page reports none). */
export function fetchGlobalStats(): Promise<HistoryStats> {
  zone ??= pageTimeZone();
  return historyStats(zone);
}
