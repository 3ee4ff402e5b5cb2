// The analytics view's sentences: streaks, counts and their singular and plural forms.
import type { HistoryDay, HistoryStats } from "../../bindings";
import { formatDuration, formatNumber } from "../../components/formats";
import { TYPING_WPM, typingSavings } from "../../services/typingSavings";

/** Words in a "folio". */
export const FOLIO_WORDS = 500;

/** The meta line of the totals: the current streak, or the record when there is none. */
export function streakLine(current: number, longest: number): string {
  if (current > 0) return `🔥 ${current} ${current === 1 ? "día seguido" : "días seguidos"} · récord ${longest}`;
  return `Sin racha ahora mismo · tu récord fueron ${longest} ${longest === 1 ? "día" : "días"}`;
}

/** "≈ 3 folios": the words in folios of 500, at least one. */
export function foliosHint(totalWords: number): string {
  const folios = Math.max(1, Math.round(totalWords / FOLIO_WORDS));
  return `≈ ${formatNumber(folios)} ${folios === 1 ? "folio" : "folios"}`;
}

/** Words per dictation, 0 when there is none. */
export function wordsPerDictation(stats: Pick<HistoryStats, "total_words" | "count">): number {
  return stats.count > 0 ? stats.total_words / stats.count : 0;
}

/** The heat map's meta line. */
export function calendarMeta(daysWithWords: number): string {
  return `${daysWithWords} ${daysWithWords === 1 ? "día" : "días"} con dictado · últimas 26 semanas`;
}

const dictations = (count: number) => `${count} ${count === 1 ? "dictado" : "dictados"}`;

/** The second line of a heat-map cell's tooltip; `empty` when the day has no words. */
export function dayDetail(day: HistoryDay | undefined): { text: string; empty: boolean } {
  if (!day || !(day.words > 0)) return { text: "Sin dictado.", empty: true };
  return {
    text: `${formatNumber(day.words)} palabras · ${dictations(day.count)} · ${formatDuration(day.duration_ms)}`,
    empty: false,
  };
}

/** The second line of a chart bar's tooltip. */
export function barDetail(words: number, count: number): string {
  return `${formatNumber(words)} palabras · ${dictations(count)}`;
}

/** "{total} palabras en esta ventana". */
export function windowFooter(total: number): string {
  return `${formatNumber(total)} palabras en esta ventana`;
}

/** The saved time's three figures (`typingSavings`), and each bar's share of the longer one in per cent. */
export function savings(stats: Pick<HistoryStats, "total_duration_ms" | "total_words">): {
  speaking: number;
  typing: number;
  saved: number;
  speakingShare: number;
  typingShare: number;
} {
  const { speaking, typing, saved } = typingSavings(stats);
  const longest = Math.max(speaking, typing);
  // A short bar never shrinks below 6 % of the track, so it stays visible.
  const share = (ms: number) => (longest > 0 ? Math.max(6, (ms / longest) * 100) : 0);
  return { speaking, typing, saved, speakingShare: share(speaking), typingShare: share(typing) };
}

/** The hero's sentence under the saved time. */
export function savingsSentence(totalWords: number, speaking: number, typing: number): string {
  return (
    `Has dictado ${formatNumber(totalWords)} palabras en ${formatDuration(speaking)}. ` +
    `Escribirlas a teclado (a ${TYPING_WPM} palabras por minuto) habría costado ${formatDuration(typing)}.`
  );
}

/** The sentence under the gauge. */
export function speedSentence(wpm: number): string {
  return `Tu velocidad media es de ${wpm} palabras por minuto, frente a las ${TYPING_WPM} de teclear.`;
}
