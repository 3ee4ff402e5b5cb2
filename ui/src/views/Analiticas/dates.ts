// Calendar days of the analytics view. Every date here is built from local date parts: a
// "YYYY-MM-DD" text is never handed to the Date parser (it would read it as UTC midnight, the
// day before in any zone west of Greenwich), and days are counted with the date constructor,
// never in 24-hour steps (a daylight-saving change makes one day 23 or 25 hours long).

import { dateFormat } from "../../components/formats";

/** This view's month abbreviations (fixed, not the engine's locale data). */
export const MONTHS = ["ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"] as const;

/** A calendar day: the year, the month from 1 to 12 and the day of the month. */
export type DayParts = { year: number; month: number; day: number };

/** The parts of a "YYYY-MM-DD" text, or null when a part is missing, zero or not a real date. */
export function parseDateText(text: string): DayParts | null {
  if (typeof text !== "string") return null;
  const parts = text.split("-");
  if (parts.length !== 3 || !parts.every((p) => /^[0-9]+$/.test(p))) return null;
  const [year, month, day] = parts.map(Number);
  if (year === 0 || month === 0 || day === 0 || month > 12) return null;
  const probe = new Date(Date.UTC(2000, 0, 1));
  probe.setUTCFullYear(year, month - 1, day);
  if (probe.getUTCFullYear() !== year || probe.getUTCMonth() !== month - 1 || probe.getUTCDate() !== day) return null;
  return { year, month, day };
}

/** Local midnight of the day `offset` days after `date`'s local day. */
export function addDays(date: Date, offset: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + offset);
}

/** Local midnight of `now`'s day. */
export function startOfDay(now: Date): Date {
  return addDays(now, 0);
}

/** Local midnight of the Monday of `date`'s week (weeks begin on Monday). */
export function mondayOf(date: Date): Date {
  return addDays(date, -((date.getDay() + 6) % 7));
}

const pad = (n: number, width: number) => String(n).padStart(width, "0");

/** The local day of `date` as "YYYY-MM-DD". */
export function dateText(date: Date): string {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1, 2)}-${pad(date.getDate(), 2)}`;
}

/** "5/9": day and month without leading zeros. */
export function dayMonthAxis(date: Date): string {
  return `${date.getDate()}/${date.getMonth() + 1}`;
}

/** "5 sep". */
export function dayMonthName(date: Date): string {
  return `${date.getDate()} ${MONTHS[date.getMonth()]}`;
}

// Formatted in UTC from the text's own parts, so the local zone cannot move the day.
const longDay = dateFormat({ timeZone: "UTC", weekday: "long", day: "numeric", month: "long" });
const longDayYear = dateFormat({
  timeZone: "UTC",
  weekday: "long",
  day: "numeric",
  month: "long",
  year: "numeric",
});

const sameDay = (p: DayParts, date: Date) =>
  p.year === date.getFullYear() && p.month === date.getMonth() + 1 && p.day === date.getDate();

/** "Hoy", "Ayer", "Sábado, 5 de septiembre" (the year only when not this year); bad texts unchanged. */
export function dayLabel(text: string, now: Date = new Date()): string {
  const parts = parseDateText(text);
  if (parts === null) return text;
  if (sameDay(parts, now)) return "Hoy";
  if (sameDay(parts, addDays(now, -1))) return "Ayer";
  const at = new Date(Date.UTC(2000, 0, 1));
  at.setUTCFullYear(parts.year, parts.month - 1, parts.day);
  const label = (parts.year === now.getFullYear() ? longDay : longDayYear)().format(at);
  return label.charAt(0).toUpperCase() + label.slice(1);
}
