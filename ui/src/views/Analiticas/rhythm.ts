// The rhythm chart's windows: 28 days, 8 weeks or 12 months, oldest bar first.
import type { HistoryDay } from "../../bindings";
import { MONTHS, addDays, dateText, dayMonthAxis, dayMonthName, mondayOf, parseDateText } from "./dates";
import { indexDays } from "./heatmap";

export type ChartWindow = "dias" | "semanas" | "meses";

export const CHART_WINDOWS: readonly { id: ChartWindow; label: string }[] = [
  { id: "dias", label: "28 días" },
  { id: "semanas", label: "8 semanas" },
  { id: "meses", label: "12 meses" },
];

export type ChartBar = { key: string; words: number; count: number; axis: string; full: string };

/** The tallest bar's height in px; the chart itself is 150 px high. */
export const BAR_MAX_PX = 142;

function sumDates(byDate: Map<string, HistoryDay>, from: Date, n: number): { words: number; count: number } {
  let words = 0;
  let count = 0;
  for (let i = 0; i < n; i += 1) {
    const day = byDate.get(dateText(addDays(from, i)));
    if (day) {
      words += day.words;
      count += day.count;
    }
  }
  return { words, count };
}

/** The bars of the window `span` for `now`'s local day. */
export function chartBars(span: ChartWindow, days: readonly HistoryDay[], now: Date): ChartBar[] {
  const bars: ChartBar[] = [];
  if (span === "dias") {
    const byDate = indexDays(days);
    for (let back = 27; back >= 0; back -= 1) {
      const date = addDays(now, -back);
      bars.push({ key: dateText(date), ...sumDates(byDate, date, 1), axis: dayMonthAxis(date), full: dayMonthName(date) });
    }
  } else if (span === "semanas") {
    const byDate = indexDays(days);
    const thisMonday = mondayOf(now);
    for (let back = 7; back >= 0; back -= 1) {
      const monday = addDays(thisMonday, -7 * back);
      bars.push({
        key: dateText(monday),
        ...sumDates(byDate, monday, 7),
        axis: dayMonthAxis(monday),
        full: `Semana del ${dayMonthName(monday)}`,
      });
    }
  } else {
    // By the text's own year and month: no zone can move the first of a month into the one before.
    const byMonth = new Map<string, { words: number; count: number }>();
    for (const day of days) {
      const parts = parseDateText(day.date);
      if (parts === null) continue;
      const key = `${parts.year}-${parts.month}`;
      const sum = byMonth.get(key) ?? { words: 0, count: 0 };
      sum.words += day.words;
      sum.count += day.count;
      byMonth.set(key, sum);
    }
    for (let back = 11; back >= 0; back -= 1) {
      const first = new Date(now.getFullYear(), now.getMonth() - back, 1);
      const year = first.getFullYear();
      const month = first.getMonth() + 1;
      const sum = byMonth.get(`${year}-${month}`) ?? { words: 0, count: 0 };
      bars.push({
        key: `${year}-${String(month).padStart(2, "0")}`,
        ...sum,
        axis: MONTHS[month - 1],
        full: `${MONTHS[month - 1]} ${year}`,
      });
    }
  }
  return bars;
}

/** The largest words of the bars, at least 1. */
export function windowMax(bars: readonly ChartBar[]): number {
  return bars.reduce((m, bar) => Math.max(m, bar.words), 1);
}

/** A bar's full height in px: 2 without words, else its share of the tallest, at least 3. */
export function barHeight(words: number, max: number): number {
  if (!(words > 0)) return 2;
  return Math.max(3, (words / max) * BAR_MAX_PX);
}

/** Whether bar `i` of `n` carries an axis label: in "dias" only bars 0, 7, 14, 21 and the last. */
export function hasAxisLabel(span: ChartWindow, i: number, n: number): boolean {
  return span !== "dias" || i % 7 === 0 || i === n - 1;
}

/** The sum of the window's words. */
export function windowTotal(bars: readonly ChartBar[]): number {
  return bars.reduce((sum, bar) => sum + bar.words, 0);
}
