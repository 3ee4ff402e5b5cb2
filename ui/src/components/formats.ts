// Number, duration and time texts shared by the content views (Spanish conventions).
// The grouping rule is ours so that it never depends on the engine's locale data.

/** Joins a figure to its unit so that a line never breaks between them. */
export const NBSP = "\u00a0";

/** "1 h 2 min", "1 min 5 s", "4 s": the largest two units, seconds dropped once hours show. */
export function formatDuration(ms: number): string {
  const total = Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  if (hours > 0) return `${hours}${NBSP}h ${minutes}${NBSP}min`;
  if (minutes > 0) return `${minutes}${NBSP}min ${seconds}${NBSP}s`;
  return `${seconds}${NBSP}s`;
}

/** The nearest integer (halves upward), thousands grouped with a full stop from five digits on. */
export function formatNumber(n: number): string {
  if (!Number.isFinite(n)) return "0";
  const rounded = Math.floor(n + 0.5);
  const digits = String(Math.abs(rounded));
  const sign = rounded < 0 ? "-" : "";
  if (digits.length < 5) return sign + digits;
  let out = "";
  for (let end = digits.length; end > 0; end -= 3) {
    const part = digits.slice(Math.max(0, end - 3), end);
    out = out === "" ? part : `${part}.${out}`;
  }
  return sign + out;
}

/**
 * An es-ES date format built at its first use and kept: building one per row costs more than
 * formatting, and building every view's formats as the page loads delays its first screen.
 */
export function dateFormat(options: Intl.DateTimeFormatOptions): () => Intl.DateTimeFormat {
  let format: Intl.DateTimeFormat | undefined;
  return () => (format ??= new Intl.DateTimeFormat("es-ES", options));
}

const clockFormat = dateFormat({ hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
const dayMonthFormat = dateFormat({ day: "numeric", month: "short" });

/** The timestamp text as a Date, or null when it is not a readable date. */
export function readTimestamp(text: string | null | undefined): Date | null {
  if (typeof text !== "string" || text === "") return null;
  const at = new Date(text);
  return Number.isNaN(at.getTime()) ? null : at;
}

/** Local midnight of the calendar day `offset` days from `day`'s, built from local date parts. */
export function localMidnight(day: Date, offset = 0): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate() + offset);
}

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** "09:05" today, "ayer" for the local day before, else "5 may"; empty when unreadable. */
export function timeLabel(text: string | null | undefined, now: Date = new Date()): string {
  const at = readTimestamp(text);
  if (at === null) return "";
  if (sameLocalDay(at, now)) return clockFormat().format(at);
  if (sameLocalDay(at, localMidnight(now, -1))) return "ayer";
  return dayMonthFormat().format(at);
}

/** The page's IANA time-zone name, "UTC" when the page reports none. */
export function pageTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}
