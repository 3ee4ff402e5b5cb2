// The history view's rows pipeline: service pages and local recordings merged, sorted and
// grouped by how recent they are. Pure, so a regroup every minute costs no fetch.
import type { HistoryItem, HistoryPage, RecordingMetadata } from "../../bindings";
import { byCapturedAtDesc, toRecordingShape } from "../../components/recordings";
import { dateFormat, localMidnight, readTimestamp } from "../../components/formats";

export type Recency = { key: string; label: string; order: number };

const MINUTE_MS = 60_000;
const DAY_MS = 86_400_000;

const longDayFormat = dateFormat({ weekday: "long", day: "numeric", month: "long" });

function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

/** Whole calendar days from `from`'s local date to `to`'s, whatever the clock changes between. */
function calendarDaysBetween(from: Date, to: Date): number {
  const a = Date.UTC(from.getFullYear(), from.getMonth(), from.getDate());
  const b = Date.UTC(to.getFullYear(), to.getMonth(), to.getDate());
  return Math.round((b - a) / DAY_MS);
}

function capitalizeFirst(text: string): string {
  const first = text.codePointAt(0);
  if (first === undefined) return text;
  const head = String.fromCodePoint(first);
  return head.toLocaleUpperCase("es-ES") + text.slice(head.length);
}

/** The instants that split the groups, computed once per regroup. */
type Bounds = { now: number; today: number; yesterday: number; weekStart: number; nowDate: Date };

function boundsOf(now: Date): Bounds {
  return {
    now: now.getTime(),
    today: localMidnight(now).getTime(),
    yesterday: localMidnight(now, -1).getTime(),
    weekStart: localMidnight(now, -6).getTime(),
    nowDate: now,
  };
}

const UNKNOWN: Recency = { key: "unknown", label: "Sin fecha", order: 9999 };
const LAST15: Recency = { key: "last15", label: "Últimos 15 minutos", order: 0 };
const THIS_HOUR: Recency = { key: "thisHour", label: "En la última hora", order: 1 };
const TODAY: Recency = { key: "today", label: "Hoy", order: 2 };
const YESTERDAY: Recency = { key: "yesterday", label: "Ayer", order: 3 };
const THIS_WEEK: Recency = { key: "thisWeek", label: "Esta semana", order: 4 };

/** The group key of a timestamp, or its date for the groups named by their day. */
function classify(text: string | null | undefined, b: Bounds): Recency | Date {
  const at = readTimestamp(text);
  if (at === null) return UNKNOWN;
  const t = at.getTime();
  const minutes = (b.now - t) / MINUTE_MS;
  if (minutes < 15) return LAST15;
  if (minutes < 60) return THIS_HOUR;
  if (t >= b.today) return TODAY;
  if (t >= b.yesterday) return YESTERDAY;
  if (t >= b.weekStart) return THIS_WEEK;
  return at;
}

function dayKey(at: Date): string {
  return `${at.getFullYear()}-${pad2(at.getMonth() + 1)}-${pad2(at.getDate())}`;
}

function dayGroup(at: Date, now: Date): Recency {
  // Days before today's date, less one: the order the 24-hour count gives on ordinary days.
  const order = 10 + calendarDaysBetween(at, now) - 1;
  return { key: dayKey(at), label: capitalizeFirst(longDayFormat().format(at)), order };
}

/**
 * The recency group of a timestamp text. The day boundaries are local midnights of calendar
 * days, so a day of 23 or 25 hours still ends where the wall clock says.
 */
export function groupByRecency(text: string | null | undefined, now: Date): Recency {
  const found = classify(text, boundsOf(now));
  return found instanceof Date ? dayGroup(found, now) : { ...found };
}

export type RetryState =
  | { state: "retrying" }
  | { state: "sent"; text: string }
  | { state: "failed"; message: string };

export type RowsInput = {
  firstPage: HistoryPage | null;
  morePages: HistoryPage[];
  /** Whether a search is active (its trimmed text is not empty). */
  searching: boolean;
  /** The answer to the latest search; null until it has come. */
  searchResults: HistoryItem[] | null;
  /** The trimmed search text ("" when no search is active). */
  query: string;
  local: RecordingMetadata[];
  hidden: ReadonlySet<string>;
  retries: ReadonlyMap<string, RetryState>;
};

/** Local records first, then service records; all sorted newest first by `captured_at`. */
export function mergeRows(input: RowsInput): RecordingMetadata[] {
  const searching = input.searching;
  const items = searching
    ? (input.searchResults ?? [])
    : [...(input.firstPage?.items ?? []), ...input.morePages.flatMap((page) => page.items)];
  const seen = new Set<string>();
  const service: RecordingMetadata[] = [];
  for (const item of items) {
    if (input.hidden.has(item.id) || seen.has(item.id)) continue;
    seen.add(item.id);
    service.push(toRecordingShape(item));
  }
  const needle = input.query.toLowerCase();
  const local = input.local.filter((record) => {
    if (input.hidden.has(record.uuid) || input.retries.get(record.uuid)?.state === "sent") return false;
    if (!searching) return true;
    return record.last_error != null && record.last_error.toLowerCase().includes(needle);
  });
  return [...local, ...service].sort(byCapturedAtDesc);
}

export type RowGroup = Recency & { rows: RecordingMetadata[] };

/** Rows into recency groups; a group takes its label and order from its first row. */
export function groupRows(rows: RecordingMetadata[], now: Date): RowGroup[] {
  const bounds = boundsOf(now);
  const groups = new Map<string, RowGroup>();
  for (const row of rows) {
    const found = classify(row.captured_at, bounds);
    const key = found instanceof Date ? dayKey(found) : found.key;
    let group = groups.get(key);
    if (group === undefined) {
      // The day's label is written once per group, not once per row.
      group = { ...(found instanceof Date ? dayGroup(found, now) : found), rows: [] };
      groups.set(key, group);
    }
    group.rows.push(row);
  }
  return [...groups.values()].sort((a, b) => a.order - b.order);
}
