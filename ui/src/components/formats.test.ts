import { describe, expect, it, vi } from "vitest";

// Local dates are the point of these tests: fix the zone before any formatter is built.
vi.hoisted(() => {
  process.env.TZ = "Europe/Madrid";
});

import { formatDuration, formatNumber, timeLabel } from "./formats";

describe("formatDuration", () => {
  it.each([
    ["zero", 0, "0\u00a0s"],
    ["just under a second", 999, "0\u00a0s"],
    ["seconds are floored", 4_999, "4\u00a0s"],
    ["just under a minute", 59_999, "59\u00a0s"],
    ["one minute", 60_000, "1\u00a0min 0\u00a0s"],
    ["minutes and seconds", 65_000, "1\u00a0min 5\u00a0s"],
    ["just under an hour", 3_599_999, "59\u00a0min 59\u00a0s"],
    ["one hour", 3_600_000, "1\u00a0h 0\u00a0min"],
    ["hours drop the seconds", 3_725_000, "1\u00a0h 2\u00a0min"],
    ["many hours", 100 * 3_600_000 + 59_000, "100\u00a0h 0\u00a0min"],
    ["negative counts as zero", -5_000, "0\u00a0s"],
    ["not a number counts as zero", Number.NaN, "0\u00a0s"],
  ])("%s: %d ms is %s", (_name, ms, want) => {
    expect(formatDuration(ms)).toBe(want);
  });

});

describe("formatNumber", () => {
  it.each([
    ["half rounds up", 2.5, "3"],
    ["below half rounds down", 2.49, "2"],
    ["negative half rounds upward", -2.5, "-2"],
    ["four digits are not grouped", 9_999, "9999"],
    ["four digits after rounding", 1_234, "1234"],
    ["rounding reaches five digits", 9_999.5, "10.000"],
    ["five digits are grouped", 12_345.4, "12.345"],
    ["six digits", 123_456, "123.456"],
    ["seven digits, two stops", 1_234_567, "1.234.567"],
    ["negative five digits", -12_345, "-12.345"],
    ["zero", 0, "0"],
  ])("%s: %d is %s", (_name, n, want) => {
    expect(formatNumber(n)).toBe(want);
  });
});

describe("timeLabel", () => {
  // Local times in Madrid; the clock changes on 2026-03-29 (02:00 -> 03:00) and 2026-10-25 (03:00 -> 02:00).
  const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min);
  it.each([
    ["unreadable text", "no es una fecha", local(2026, 5, 10, 12), ""],
    ["empty text", "", local(2026, 5, 10, 12), ""],
    ["today early", local(2026, 5, 10, 7, 3).toISOString(), local(2026, 5, 10, 12), "07:03"],
    ["today at midnight", local(2026, 5, 10, 0, 0).toISOString(), local(2026, 5, 10, 0, 1), "00:00"],
    ["a minute before midnight is yesterday", local(2026, 5, 9, 23, 59).toISOString(), local(2026, 5, 10, 0, 0), "ayer"],
    ["yesterday evening", local(2026, 5, 9, 21, 30).toISOString(), local(2026, 5, 10, 12), "ayer"],
    ["yesterday's first minute", local(2026, 5, 9, 0, 0).toISOString(), local(2026, 5, 10, 23, 59), "ayer"],
    ["two days ago", local(2026, 5, 8, 23, 59).toISOString(), local(2026, 5, 10, 0, 0), "8 may"],
    ["UTC text read in local time", "2026-05-09T22:30:00Z", local(2026, 5, 10, 9), "00:30"],
    // The short day after spring forward: 23:30 two calendar days ago is still a date.
    ["across spring forward", local(2026, 3, 28, 23, 30).toISOString(), local(2026, 3, 30, 0, 30), "28 mar"],
    ["yesterday of a 23 h day", local(2026, 3, 29, 0, 10).toISOString(), local(2026, 3, 30, 0, 5), "ayer"],
    // The long day of fall back.
    ["yesterday of a 25 h day", local(2026, 10, 25, 0, 30).toISOString(), local(2026, 10, 26, 23, 0), "ayer"],
    ["before a 25 h day", local(2026, 10, 24, 23, 30).toISOString(), local(2026, 10, 26, 0, 30), "24 oct"],
  ])("%s", (_name, text, now, want) => {
    expect(timeLabel(text, now)).toBe(want);
  });
});
