// The time dictating saved against typing, as every view shows it: one figure, one rounding.
import type { HistoryStats } from "../bindings";

/** The typing reference, in words per minute. */
export const TYPING_WPM = 40;

// Durations are written in whole seconds, the fraction dropped (formatDuration's rule).
const wholeSeconds = (ms: number) => (Number.isFinite(ms) ? Math.floor(ms / 1000) * 1000 : 0);

/**
 * Speaking and typing times and the time saved, in milliseconds of whole seconds. Typing is the
 * words at the typing reference; the saved time is typing less speaking as both are written
 * (never below 0, as the service's own figure), so a sentence that names all three adds up.
 */
export function typingSavings(stats: Pick<HistoryStats, "total_duration_ms" | "total_words">): {
  speaking: number;
  typing: number;
  saved: number;
} {
  const speaking = wholeSeconds(Math.max(0, stats.total_duration_ms));
  const typing = wholeSeconds((Math.max(0, stats.total_words) * 60_000) / TYPING_WPM);
  return { speaking, typing, saved: Math.max(0, typing - speaking) };
}
