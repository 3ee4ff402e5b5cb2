// The constancy heat map: 26 week columns ending with today's, a row per weekday from Monday.
import type { HistoryDay } from "../../bindings";
import { MONTHS, addDays, dateText, mondayOf } from "./dates";

export const HEATMAP_WEEKS = 26;
export const ROW_LABELS = ["L", "M", "X", "J", "V", "S", "D"] as const;
/** Words at which a day's colour steps up: below 100, below 300, below 800, then full. */
export const LEVEL_THRESHOLDS = [100, 300, 800] as const;
/** One sample of words per legend square, from "Menos" to "Más". */
export const LEGEND_WORDS = [0, 80, 200, 500, 1000] as const;

export type HeatCell = {
  date: string;
  day: HistoryDay | undefined;
  /** 1 to 26, oldest week first. */
  column: number;
  /** 1 (Monday) to 7 (Sunday). */
  row: number;
};

export type Heatmap = {
  /** Local midnight of the first column's Monday. */
  start: Date;
  /** In column order, ending with today. */
  cells: HeatCell[];
  /** One text per column: the month of its Monday where it changes, else empty. */
  monthLabels: string[];
  /** Days in the grid with words above 0. */
  daysWithWords: number;
};

/** The days by date text; the first entry of a date wins. */
export function indexDays(days: readonly HistoryDay[]): Map<string, HistoryDay> {
  const byDate = new Map<string, HistoryDay>();
  for (const day of days) if (!byDate.has(day.date)) byDate.set(day.date, day);
  return byDate;
}

/** The heat map's layout for `now`'s local day. */
export function heatmap(days: readonly HistoryDay[], now: Date): Heatmap {
  const byDate = indexDays(days);
  const today = dateText(now);
  const start = addDays(mondayOf(now), -7 * (HEATMAP_WEEKS - 1));
  const cells: HeatCell[] = [];
  const monthLabels: string[] = [];
  let daysWithWords = 0;
  let previousMonth = -1;
  for (let c = 0; c < HEATMAP_WEEKS; c += 1) {
    const monday = addDays(start, 7 * c);
    monthLabels.push(monday.getMonth() !== previousMonth ? MONTHS[monday.getMonth()] : "");
    previousMonth = monday.getMonth();
    for (let d = 0; d < 7; d += 1) {
      const date = dateText(addDays(start, 7 * c + d));
      // Date texts of local days compare in calendar order.
      if (date > today) break;
      const day = byDate.get(date);
      if (day && day.words > 0) daysWithWords += 1;
      cells.push({ date, day, column: c + 1, row: d + 1 });
    }
  }
  return { start, cells, monthLabels, daysWithWords };
}

/** The colour step of a day's words: 0 (none) to 4 (800 words or more). */
export function heatLevel(words: number): 0 | 1 | 2 | 3 | 4 {
  if (!(words > 0)) return 0;
  if (words < LEVEL_THRESHOLDS[0]) return 1;
  if (words < LEVEL_THRESHOLDS[1]) return 2;
  if (words < LEVEL_THRESHOLDS[2]) return 3;
  return 4;
}

/** The reveal's opacity of cell `i` of `n` at `progress` (0 to 1): a sweep from the oldest cell. */
export function revealOpacity(i: number, n: number, progress: number): number {
  const at = i / n;
  return progress >= at ? 1 : Math.max(0, 1 - (at - progress) * 8);
}
