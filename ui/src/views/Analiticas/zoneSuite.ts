// The analytics view's calendar and geometry tables, run once per time zone by the
// analytics.*.test.ts files (each fixes TZ before anything loads). Expected dates come from
// UTC arithmetic, which has no daylight-saving changes, so they are an independent check of
// the local-date code.
import { describe, expect, it } from "vitest";
import type { HistoryDay } from "../../bindings";
import { dateText, dayLabel } from "./dates";
import { arcPoints, gaugeAngle, gaugePoint, gaugeTop, roundedWpm } from "./gauge";
import { heatLevel, heatmap, revealOpacity } from "./heatmap";
import { barHeight, chartBars, hasAxisLabel, windowMax, windowTotal } from "./rhythm";
import {
  barDetail,
  calendarMeta,
  dayDetail,
  foliosHint,
  savings,
  savingsSentence,
  speedSentence,
  streakLine,
  wordsPerDictation,
} from "./texts";

/** Local time on a calendar day (months from 1). */
const local = (y: number, m: number, d: number, h = 10, min = 0) => new Date(y, m - 1, d, h, min);
/** "YYYY-MM-DD" texts from `from`, `n` consecutive days, by UTC arithmetic. */
function utcDays(from: string, n: number): string[] {
  const start = Date.parse(`${from}T00:00:00Z`);
  return Array.from({ length: n }, (_, i) => new Date(start + i * 86_400_000).toISOString().slice(0, 10));
}
const day = (date: string, words: number, count = 1, duration_ms = 60_000): HistoryDay => ({ date, words, count, duration_ms });

// A Wednesday whose 26 weeks hold both of Europe's 2025-2026 clock changes (26 Oct, 29 Mar).
const WEDNESDAY = local(2026, 4, 15);

export function analyticsSuite(): void {
  describe("gauge geometry", () => {
    it.each([
      ["no speed keeps the minimum", 0, 160],
      ["100 keeps the minimum", 100, 160],
      ["145: 159.5 still fits 160", 145, 160],
      ["146: 160.6 needs 180", 146, 180],
      ["150 gives 180", 150, 180],
      ["200 gives exactly 220", 200, 220],
      ["201 gives 240", 201, 240],
      ["1000 gives 1100", 1000, 1100],
    ])("top of the scale, %s", (_name, wpm, top) => {
      expect(gaugeTop(wpm)).toBe(top);
    });

    it.each([
      ["halves round up", 149.5, 150],
      ["below half rounds down", 99.4, 99],
      ["not a number is 0", Number.NaN, 0],
      ["infinity is 0", Number.POSITIVE_INFINITY, 0],
    ])("speed shown, %s", (_name, avg, want) => {
      expect(roundedWpm(avg)).toBe(want);
    });

    it.each([
      ["150 of 180", 150, 180, 30],
      ["0 is the left end", 0, 160, 180],
      ["the top is the right end", 160, 160, 0],
      ["the typing mark", 40, 160, 135],
      ["above the top stays at the right end", 200, 160, 0],
      ["below zero stays at the left end", -5, 160, 180],
    ])("angle, %s", (_name, value, top, degrees) => {
      expect(gaugeAngle(value, top)).toBeCloseTo(degrees, 10);
    });

    it("places points around (120, 104), y growing downwards", () => {
      const rounded = (p: { x: number; y: number }) => [Number(p.x.toFixed(6)), Number(p.y.toFixed(6))];
      expect(rounded(gaugePoint(92, 180))).toEqual([28, 104]);
      expect(rounded(gaugePoint(92, 90))).toEqual([120, 12]);
      expect(rounded(gaugePoint(92, 0))).toEqual([212, 104]);
      expect(rounded(gaugePoint(76, 135))).toEqual([Number((120 - 76 * Math.SQRT1_2).toFixed(6)), Number((104 - 76 * Math.SQRT1_2).toFixed(6))]);
    });

    it("draws the track as 65 points with two decimals from the left end to the right end", () => {
      const points = arcPoints(92, 180, 0).split(" ");
      expect(points).toHaveLength(65);
      for (const p of points) expect(p).toMatch(/^\d+\.\d{2},\d+\.\d{2}$/);
      expect(points[0]).toBe("28.00,104.00");
      expect(points[16]).toBe("54.95,38.95"); // 135°
      expect(points[32]).toBe("120.00,12.00");
      expect(points[64]).toBe("212.00,104.00");
    });

    it("ends the value arc at the needle's angle", () => {
      const points = arcPoints(92, 180, gaugeAngle(150, 180)).split(" ");
      expect(points).toHaveLength(65);
      expect(points[0]).toBe("28.00,104.00");
      expect(points[64]).toBe("199.67,58.00"); // 30°
      expect(points[32]).toBe(arcPoints(92, 105, 105).split(" ")[0]); // halfway: 105°
    });
  });

  describe("texts", () => {
    it.each([
      ["a one-day streak", 1, 4, "🔥 1 día seguido · récord 4"],
      ["a longer streak", 5, 9, "🔥 5 días seguidos · récord 9"],
      ["no streak, a record of one day", 0, 1, "Sin racha ahora mismo · tu récord fueron 1 día"],
      ["no streak, a longer record", 0, 12, "Sin racha ahora mismo · tu récord fueron 12 días"],
      ["no streak and no record", 0, 0, "Sin racha ahora mismo · tu récord fueron 0 días"],
    ])("streak line, %s", (_name, current, longest, want) => {
      expect(streakLine(current, longest)).toBe(want);
    });

    it.each([
      ["no words still one folio", 0, "≈ 1 folio"],
      ["240 words: the minimum", 240, "≈ 1 folio"],
      ["749 words round down", 749, "≈ 1 folio"],
      ["750 words round up", 750, "≈ 2 folios"],
      ["1250 words", 1_250, "≈ 3 folios"],
      ["grouped from five digits", 6_000_000, "≈ 12.000 folios"],
    ])("folios hint, %s", (_name, words, want) => {
      expect(foliosHint(words)).toBe(want);
    });

    it.each([
      [0, "0 días con dictado · últimas 26 semanas"],
      [1, "1 día con dictado · últimas 26 semanas"],
      [2, "2 días con dictado · últimas 26 semanas"],
    ])("calendar meta for %d days", (n, want) => {
      expect(calendarMeta(n)).toBe(want);
    });

    it.each([
      ["one dictation", day("2026-04-01", 1_234, 1, 65_000), "1234 palabras · 1 dictado · 1\u00a0min 5\u00a0s", false],
      ["grouped words, several dictations", day("2026-04-01", 12_345, 3, 3_725_000), "12.345 palabras · 3 dictados · 1\u00a0h 2\u00a0min", false],
      ["a day without words", day("2026-04-01", 0, 2), "Sin dictado.", true],
      ["no day at all", undefined, "Sin dictado.", true],
    ])("cell tooltip, %s", (_name, d, text, empty) => {
      expect(dayDetail(d)).toEqual({ text, empty });
    });

    it.each([
      [0, 0, "0 palabras · 0 dictados"],
      [5, 1, "5 palabras · 1 dictado"],
      [12_345, 40, "12.345 palabras · 40 dictados"],
    ])("bar tooltip for %d words in %d dictations", (words, count, want) => {
      expect(barDetail(words, count)).toBe(want);
    });

    // Typing is the words at 40 per minute (1,500 ms a word), whatever the service's saved time;
    // the saved time is typing less speaking as the bars write them, in whole seconds.
    it.each([
      ["18 words in 55 s: typing 27 s, the speaking bar the longer", 55_000, 18, { speaking: 55_000, typing: 27_000, saved: 0, speakingShare: 100, typingShare: (27 / 55) * 100 }],
      ["as fast as typing: both bars full", 60_000, 40, { speaking: 60_000, typing: 60_000, saved: 0, speakingShare: 100, typingShare: 100 }],
      ["1 of 30 minutes still shows 6 %", 60_000, 1_200, { speaking: 60_000, typing: 1_800_000, saved: 1_740_000, speakingShare: 6, typingShare: 100 }],
      ["a third", 60_000, 120, { speaking: 60_000, typing: 180_000, saved: 120_000, speakingShare: 33.333333, typingShare: 100 }],
      ["words without spoken time", 0, 40, { speaking: 0, typing: 60_000, saved: 60_000, speakingShare: 6, typingShare: 100 }],
      ["no time at all", 0, 0, { speaking: 0, typing: 0, saved: 0, speakingShare: 0, typingShare: 0 }],
      // 23.6 s spoken, 45 s typed: the service saves 21.4 s, but the bars read 23 s and 45 s, so 22 s.
      ["fractions of a second", 23_600, 30, { speaking: 23_000, typing: 45_000, saved: 22_000, speakingShare: (23 / 45) * 100, typingShare: 100 }],
    ])("savings, %s", (_name, total_duration_ms, total_words, want) => {
      const got = savings({ total_duration_ms, total_words });
      expect([got.speaking, got.typing, got.saved]).toEqual([want.speaking, want.typing, want.saved]);
      expect(got.speakingShare).toBeCloseTo(want.speakingShare, 5);
      expect(got.typingShare).toBeCloseTo(want.typingShare, 5);
    });

    it("writes the hero's and the gauge's sentences", () => {
      expect(savingsSentence(12_345, 65_000, 3_725_000)).toBe(
        "Has dictado 12.345 palabras en 1\u00a0min 5\u00a0s. Escribirlas a teclado (a 40 palabras por minuto) habría costado 1\u00a0h 2\u00a0min.",
      );
      expect(speedSentence(150)).toBe("Tu velocidad media es de 150 palabras por minuto, frente a las 40 de teclear.");
    });

    it.each([
      ["no dictation", 0, 500, 0],
      ["an average", 4, 1_000, 250],
    ])("words per dictation, %s", (_name, count, total_words, want) => {
      expect(wordsPerDictation({ count, total_words })).toBe(want);
    });
  });

  describe("heat map", () => {
    it.each([
      ["a Monday: one cell in the last column", local(2026, 4, 13), "2026-04-13", "2025-10-20", 1],
      ["a Wednesday: three cells", WEDNESDAY, "2026-04-15", "2025-10-20", 3],
      ["a Sunday: a full last column", local(2026, 4, 19), "2026-04-19", "2025-10-20", 7],
      ["a Wednesday just before midnight", local(2026, 4, 15, 23, 59), "2026-04-15", "2025-10-20", 3],
      ["a Wednesday just after midnight", local(2026, 4, 15, 0, 0), "2026-04-15", "2025-10-20", 3],
      ["the day the clocks go forward", local(2026, 3, 29, 12), "2026-03-29", "2025-09-29", 7],
      ["the day the clocks go back", local(2025, 10, 26, 12), "2025-10-26", "2025-04-28", 7],
      ["across the new year", local(2026, 1, 1, 8), "2026-01-01", "2025-07-07", 4],
    ])("%s", (_name, now, today, firstMonday, lastColumnCells) => {
      const map = heatmap([], now);
      expect(dateText(map.start)).toBe(firstMonday);
      expect(map.start.getDay()).toBe(1);
      expect(map.start.getHours()).toBe(0);
      // Every day from the first Monday to today, once, in column order.
      const n = 25 * 7 + lastColumnCells;
      expect(map.cells.map((c) => c.date)).toEqual(utcDays(firstMonday, n));
      expect(map.cells.at(-1)!.date).toBe(today);
      expect(map.cells.map((c) => [c.column, c.row])).toEqual(
        Array.from({ length: n }, (_, i) => [Math.floor(i / 7) + 1, (i % 7) + 1]),
      );
    });

    it("labels a column with its Monday's month where the month changes", () => {
      expect(heatmap([], WEDNESDAY).monthLabels).toEqual([
        "oct", "", "nov", "", "", "", "dic", "", "", "", "", "ene", "", "", "",
        "feb", "", "", "", "mar", "", "", "", "", "abr", "",
      ]);
      // The first column shows its month even in the middle of one.
      expect(heatmap([], local(2026, 1, 1)).monthLabels.slice(0, 5)).toEqual(["jul", "", "", "", "ago"]);
    });

    it("puts each day on its own date's cell, also around the clock changes", () => {
      const days = [day("2025-10-26", 50), day("2025-10-27", 150), day("2026-03-29", 400), day("2026-03-30", 900)];
      const cells = heatmap(days, WEDNESDAY).cells;
      const at = (date: string) => cells.find((c) => c.date === date)!;
      expect([at("2025-10-26").column, at("2025-10-26").row, at("2025-10-26").day?.words]).toEqual([1, 7, 50]);
      expect([at("2025-10-27").column, at("2025-10-27").row, at("2025-10-27").day?.words]).toEqual([2, 1, 150]);
      expect([at("2026-03-29").column, at("2026-03-29").row, at("2026-03-29").day?.words]).toEqual([23, 7, 400]);
      expect([at("2026-03-30").column, at("2026-03-30").row, at("2026-03-30").day?.words]).toEqual([24, 1, 900]);
      expect(cells.filter((c) => c.day !== undefined)).toHaveLength(4);
    });

    it("counts only the grid's days with words", () => {
      const days = [
        day("2025-10-19", 300), // the Sunday before the first Monday
        day("2025-10-20", 10), // the first cell
        day("2026-01-07", 0), // in the grid, no words
        day("2026-02-11", 80),
        day("2026-04-15", 5), // today
        day("2026-04-16", 700), // tomorrow: no cell
        day("2024-04-15", 900), // long ago
      ];
      const map = heatmap(days, WEDNESDAY);
      expect(map.daysWithWords).toBe(3);
      expect(map.cells.some((c) => c.date === "2026-04-16")).toBe(false);
    });

    it.each([
      [0, 0], [1, 1], [99, 1], [100, 2], [299, 2], [300, 3], [799, 3], [800, 4], [5_000, 4], [-3, 0], [Number.NaN, 0],
    ])("%d words are colour step %d", (words, level) => {
      expect(heatLevel(words)).toBe(level);
    });

    it.each([
      ["the first cell at the start", 0, 10, 0, 1],
      ["a cell the sweep has reached", 5, 10, 0.5, 1],
      ["a cell a tenth ahead", 5, 10, 0.4, 0.2],
      ["a cell far ahead", 5, 10, 0.3, 0],
      ["the last cell at the end", 9, 10, 1, 1],
    ])("reveal opacity, %s", (_name, i, n, progress, want) => {
      expect(revealOpacity(i, n, progress)).toBeCloseTo(want, 10);
    });
  });

  describe("rhythm chart", () => {
    const days = [
      day("2026-03-19", 10, 1), // first of the 28 days
      day("2026-03-29", 400, 2), // clocks go forward
      day("2026-03-30", 100, 1),
      day("2026-04-15", 50, 3), // today
      day("2026-03-18", 7000, 9), // before the 28 days
      day("2026-02-23", 20, 1), // Monday of the oldest week, which also holds 28 Feb and 1 Mar
      day("2026-02-22", 30, 1), // the Sunday before it
      day("2026-03-01", 60, 2), // first of a month
      day("2026-02-28", 5, 1),
      day("2025-05-01", 11, 1), // first day of the oldest month
      day("2025-04-30", 13, 1), // the day before it
      day("2026-04-16", 99, 1), // tomorrow
      day("garbage", 1000, 1),
    ];

    it("has 28 days ending today, labelled without leading zeros", () => {
      const bars = chartBars("dias", days, WEDNESDAY);
      expect(bars.map((b) => b.key)).toEqual(utcDays("2026-03-19", 28));
      expect(bars[0]).toEqual({ key: "2026-03-19", words: 10, count: 1, axis: "19/3", full: "19 mar" });
      expect(bars[10]).toEqual({ key: "2026-03-29", words: 400, count: 2, axis: "29/3", full: "29 mar" });
      expect(bars[27]).toEqual({ key: "2026-04-15", words: 50, count: 3, axis: "15/4", full: "15 abr" });
      expect(windowTotal(bars)).toBe(560);
      expect(bars.map((_, i) => hasAxisLabel("dias", i, 28)).flatMap((on, i) => (on ? [i] : []))).toEqual([0, 7, 14, 21, 27]);
    });

    it("has 8 weeks from Monday to Sunday, the current one last", () => {
      const bars = chartBars("semanas", days, WEDNESDAY);
      expect(bars.map((b) => b.key)).toEqual(utcDays("2026-02-23", 50).filter((_, i) => i % 7 === 0).slice(0, 8));
      expect(bars[0]).toEqual({ key: "2026-02-23", words: 85, count: 4, axis: "23/2", full: "Semana del 23 feb" });
      expect(bars[1]).toMatchObject({ key: "2026-03-02", words: 0, count: 0 });
      expect(bars[4]).toMatchObject({ key: "2026-03-23", words: 400, count: 2, axis: "23/3" });
      expect(bars[5]).toMatchObject({ key: "2026-03-30", words: 100, count: 1 });
      // The current week sums its seven dates, tomorrow's included.
      expect(bars[7]).toMatchObject({ key: "2026-04-13", words: 149, count: 4, full: "Semana del 13 abr" });
      expect(bars.every((_, i) => hasAxisLabel("semanas", i, 8))).toBe(true);
    });

    it("has 12 months by the date text's own year and month", () => {
      const bars = chartBars("meses", days, WEDNESDAY);
      expect(bars.map((b) => b.axis)).toEqual(["may", "jun", "jul", "ago", "sep", "oct", "nov", "dic", "ene", "feb", "mar", "abr"]);
      expect(bars[0]).toEqual({ key: "2025-05", words: 11, count: 1, axis: "may", full: "may 2025" });
      expect(bars[9]).toMatchObject({ key: "2026-02", words: 55, count: 3, full: "feb 2026" });
      expect(bars[10]).toMatchObject({ key: "2026-03", words: 10 + 400 + 100 + 7000 + 60, count: 15, full: "mar 2026" });
      expect(bars[11]).toMatchObject({ key: "2026-04", words: 149, count: 4, full: "abr 2026" });
      expect(bars.every((_, i) => hasAxisLabel("meses", i, 12))).toBe(true);
    });

    it("crosses the new year in the months window", () => {
      const bars = chartBars("meses", [day("2026-01-01", 3)], local(2026, 1, 10, 0, 5));
      expect(bars.map((b) => b.full)).toEqual([
        "feb 2025", "mar 2025", "abr 2025", "may 2025", "jun 2025", "jul 2025",
        "ago 2025", "sep 2025", "oct 2025", "nov 2025", "dic 2025", "ene 2026",
      ]);
      expect(bars[11].words).toBe(3);
    });

    it.each([
      ["no words: 2 px", 0, 1, 2],
      ["a sliver still shows 3 px", 1, 1_000, 3],
      ["half the tallest", 500, 1_000, 71],
      ["the tallest", 1_000, 1_000, 142],
    ])("bar height, %s", (_name, words, max, px) => {
      expect(barHeight(words, max)).toBeCloseTo(px, 10);
    });

    it("draws an empty window as 28 bars of 2 px and a total of 0", () => {
      const bars = chartBars("dias", [], WEDNESDAY);
      const max = windowMax(bars);
      expect(max).toBe(1);
      expect(bars.map((b) => barHeight(b.words, max))).toEqual(Array(28).fill(2));
      expect(windowTotal(bars)).toBe(0);
    });
  });

  describe("dayLabel", () => {
    it.each([
      ["today", "2026-04-15", WEDNESDAY, "Hoy"],
      ["yesterday", "2026-04-14", WEDNESDAY, "Ayer"],
      ["this year", "2026-04-13", WEDNESDAY, "Lunes, 13 de abril"],
      ["later this year", "2026-09-05", WEDNESDAY, "Sábado, 5 de septiembre"],
      ["another year", "2025-12-31", WEDNESDAY, "Miércoles, 31 de diciembre de 2025"],
      ["a leap day", "2028-02-29", WEDNESDAY, "Martes, 29 de febrero de 2028"],
      ["yesterday across the new year", "2025-12-31", local(2026, 1, 1, 0, 0), "Ayer"],
      ["today at its last minute", "2026-03-29", local(2026, 3, 29, 23, 59), "Hoy"],
      ["yesterday after the clocks went forward", "2026-03-29", local(2026, 3, 30, 0, 30), "Ayer"],
      ["two days back after the clocks went forward", "2026-03-28", local(2026, 3, 30, 0, 30), "Sábado, 28 de marzo"],
    ])("%s", (_name, text, now, want) => {
      expect(dayLabel(text, now)).toBe(want);
    });

    it.each([
      "", "2026-04", "2026-04-15-01", "2026-00-10", "2026-04-00", "0000-04-10", "2026-13-01", "2026-02-30",
      "2026-04-31", "abc", "2026-04-15T10:00:00Z", "2026/04/15", " 2026-04-15", "-2026-04-15", "2026-4-x",
    ])("answers %j unchanged", (text) => {
      expect(dayLabel(text, WEDNESDAY)).toBe(text);
    });
  });
}
