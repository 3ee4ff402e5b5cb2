import { describe, expect, it, vi } from "vitest";

vi.hoisted(() => {
  process.env.TZ = "Europe/Madrid";
});

import type { HistoryItem, RecordingMetadata } from "../../bindings";
import { groupByRecency, groupRows, mergeRows, type RowsInput } from "./rows";

const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min);
const minutesBefore = (now: Date, minutes: number) => new Date(now.getTime() - minutes * 60_000).toISOString();

describe("groupByRecency", () => {
  const noon = local(2026, 6, 10, 12, 0); // a Wednesday
  it.each([
    ["unreadable", "ayer por la tarde", noon, "unknown", "Sin fecha", 9999],
    ["in the future", minutesBefore(noon, -30), noon, "last15", "Últimos 15 minutos", 0],
    ["14 minutes ago", minutesBefore(noon, 14), noon, "last15", "Últimos 15 minutos", 0],
    ["15 minutes ago", minutesBefore(noon, 15), noon, "thisHour", "En la última hora", 1],
    ["59 minutes ago", minutesBefore(noon, 59), noon, "thisHour", "En la última hora", 1],
    ["60 minutes ago", minutesBefore(noon, 60), noon, "today", "Hoy", 2],
    ["today's midnight", local(2026, 6, 10).toISOString(), noon, "today", "Hoy", 2],
    ["a second before midnight", new Date(local(2026, 6, 10).getTime() - 1000).toISOString(), noon, "yesterday", "Ayer", 3],
    ["23:50 yesterday", local(2026, 6, 9, 23, 50).toISOString(), noon, "yesterday", "Ayer", 3],
    ["yesterday's midnight", local(2026, 6, 9).toISOString(), noon, "yesterday", "Ayer", 3],
    ["two days ago", local(2026, 6, 8, 23, 59).toISOString(), noon, "thisWeek", "Esta semana", 4],
    ["six days ago at midnight", local(2026, 6, 4).toISOString(), noon, "thisWeek", "Esta semana", 4],
    ["seven days ago", local(2026, 6, 3, 23, 0).toISOString(), noon, "2026-06-03", "Miércoles, 3 de junio", 16],
    ["a month ago", local(2026, 5, 10, 8, 0).toISOString(), noon, "2026-05-10", "Domingo, 10 de mayo", 40],
    // Spring forward (2026-03-29 has 23 hours): the boundaries are the calendar's midnights.
    ["two days ago, after a 23 h day", local(2026, 3, 28, 23, 30).toISOString(), local(2026, 3, 30, 10), "thisWeek", "Esta semana", 4],
    ["first hour of a 23 h yesterday", local(2026, 3, 29, 0, 15).toISOString(), local(2026, 3, 30, 10), "yesterday", "Ayer", 3],
    // Fall back (2026-10-25 has 25 hours).
    ["first hour of a 25 h yesterday", local(2026, 10, 25, 0, 30).toISOString(), local(2026, 10, 26, 10), "yesterday", "Ayer", 3],
    ["two days ago, after a 25 h day", local(2026, 10, 24, 23, 30).toISOString(), local(2026, 10, 26, 10), "thisWeek", "Esta semana", 4],
    ["a week back across spring forward", local(2026, 3, 26, 12).toISOString(), local(2026, 4, 2, 10), "2026-03-26", "Jueves, 26 de marzo", 16],
    ["a week back across fall back", local(2026, 10, 22, 0, 30).toISOString(), local(2026, 10, 29, 0, 10), "2026-10-22", "Jueves, 22 de octubre", 16],
  ])("%s", (_name, text, now, key, label, order) => {
    expect(groupByRecency(text, now)).toEqual({ key, label, order });
  });
});

const item = (id: string, created_at: string, text = `texto ${id}`): HistoryItem => ({
  id,
  created_at,
  text,
  status: "ok",
  provider: null,
  model: null,
  latency_ms: null,
});

const recording = (uuid: string, captured_at: string, over: Partial<RecordingMetadata> = {}): RecordingMetadata => ({
  version: 1,
  uuid,
  wav_path: `/r/${uuid}.wav`,
  wav_sha256: "",
  device_name: "mic",
  sample_rate: 16000,
  channels: 1,
  sample_format: "s16",
  duration_ms: 1000,
  samples_written: 16000,
  bytes_written: 32000,
  captured_at,
  language: "es",
  status: "pending",
  provider: null,
  model: null,
  transcript_length: null,
  sent_at: null,
  last_error: null,
  ...over,
});

const base = (over: Partial<RowsInput>): RowsInput => ({
  firstPage: null,
  morePages: [],
  searching: false,
  searchResults: null,
  query: "",
  local: [],
  hidden: new Set(),
  retries: new Map(),
  ...over,
});

describe("mergeRows", () => {
  const first = { items: [item("a", "2026-06-10T10:00:00Z"), item("b", "2026-06-10T08:00:00Z")], next_before: "x" };
  const more = { items: [item("b", "2026-06-10T08:00:00Z", "otra copia"), item("c", "2026-06-09T08:00:00Z")], next_before: null };
  const failed = recording("f", "2026-06-10T09:00:00Z", { status: "failed", last_error: "Factura rechazada" });
  const pending = recording("p", "2026-06-10T11:00:00Z");

  it.each([
    ["pages in order, repeated ids once, local rows merged", base({ firstPage: first, morePages: [more], local: [failed, pending] }), ["p", "a", "f", "b", "c"]],
    ["hidden ids leave both kinds", base({ firstPage: first, local: [failed, pending], hidden: new Set(["a", "p"]) }), ["f", "b"]],
    ["a row retried with success leaves", base({ firstPage: first, local: [failed], retries: new Map([["f", { state: "sent", text: "t" }]]) }), ["a", "b"]],
    ["a row still retrying stays", base({ firstPage: first, local: [failed], retries: new Map([["f", { state: "retrying" }]]) }), ["a", "f", "b"]],
    ["search shows its results and matching errors only", base({ firstPage: first, morePages: [more], searching: true, searchResults: [item("s", "2026-06-01T00:00:00Z")], query: "factura", local: [failed, pending] }), ["f", "s"]],
    ["a search still unanswered lists matching errors only", base({ firstPage: first, searching: true, query: "factura", local: [failed] }), ["f"]],
    ["a pending record never matches a search", base({ searching: true, searchResults: [], query: "fact", local: [pending] }), []],
  ])("%s", (_name, input, want) => {
    expect(mergeRows(input).map((r) => r.uuid)).toEqual(want);
  });

  it("keeps the first occurrence of a repeated id", () => {
    const rows = mergeRows(base({ firstPage: first, morePages: [more] }));
    expect(rows.find((r) => r.uuid === "b")?.transcript).toBe("texto b");
  });
});

describe("groupRows", () => {
  it("orders groups by recency and keeps the row order inside each", () => {
    const now = local(2026, 6, 10, 12);
    const rows = mergeRows(
      base({
        firstPage: {
          items: [
            item("old", "2026-05-01T10:00:00Z"),
            item("now", minutesBefore(now, 2)),
            item("bad", "???"),
            item("yday", local(2026, 6, 9, 20).toISOString()),
            item("today1", local(2026, 6, 10, 9).toISOString()),
            item("today2", local(2026, 6, 10, 8).toISOString()),
          ],
          next_before: null,
        },
      }),
    );
    const groups = groupRows(rows, now);
    expect(groups.map((g) => [g.label, g.rows.map((r) => r.uuid)])).toEqual([
      ["Últimos 15 minutos", ["now"]],
      ["Hoy", ["today1", "today2"]],
      ["Ayer", ["yday"]],
      ["Viernes, 1 de mayo", ["old"]],
      ["Sin fecha", ["bad"]],
    ]);
  });
});
