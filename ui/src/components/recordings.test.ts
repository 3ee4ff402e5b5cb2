import { afterEach, describe, expect, it } from "vitest";
import { type HistoryItem, type RecordingMetadata, setInvoke } from "../bindings";
import { fetchPendingRecordings, toRecordingShape } from "./recordings";

afterEach(() => {
  setInvoke(() => Promise.reject(new Error("no fake bridge installed")));
});

describe("toRecordingShape", () => {
  it.each([
    ["an item with text", { id: "i1", created_at: "2026-06-10T10:00:00Z", text: "hola qué tal", status: "ok", provider: "p", model: "m1", latency_ms: 5 }],
    ["an item with empty text", { id: "i2", created_at: "2026-06-10T11:00:00Z", text: "", status: "ok", provider: null, model: null, latency_ms: null }],
  ] as [string, HistoryItem][])("%s", (_name, it) => {
    expect(toRecordingShape(it)).toEqual({
      version: 1,
      uuid: it.id,
      wav_path: "",
      wav_sha256: "",
      device_name: "",
      sample_rate: 0,
      channels: 0,
      sample_format: "",
      duration_ms: 0,
      samples_written: 0,
      bytes_written: 0,
      captured_at: it.created_at,
      language: "es",
      status: "sent",
      provider: null,
      model: it.model,
      transcript_length: it.text.length,
      transcript: it.text,
      transcript_preview: null,
      sent_at: it.created_at,
      last_error: null,
    });
    expect(toRecordingShape(it)).not.toHaveProperty("raw_transcript");
  });
});

const rec = (uuid: string, captured_at: string, status: RecordingMetadata["status"]) =>
  ({ uuid, captured_at, status }) as RecordingMetadata;

type DayScript = Record<string, RecordingMetadata[] | "fail">;

function fakeDays(dates: string[] | "fail", days: DayScript) {
  const asked: string[] = [];
  setInvoke(async (cmd, args) => {
    if (cmd === "list_recording_dates") {
      if (dates === "fail") throw { kind: "config", message: "no active account for user-scoped local storage" };
      return dates;
    }
    if (cmd === "list_recordings_for_date") {
      const date = args.date as string;
      asked.push(date);
      const day = days[date] ?? [];
      if (day === "fail") throw { kind: "io", message: "read failed" };
      return day;
    }
    throw new Error(`unexpected command ${cmd}`);
  });
  return asked;
}

describe("fetchPendingRecordings", () => {
  it("asks for the five newest dates only and keeps the unsent records, newest first", async () => {
    const asked = fakeDays(
      ["2026-06-03", "2026-06-07", "2026-06-01", "2026-06-06", "2026-06-02", "2026-06-05", "2026-06-04"],
      {
        "2026-06-07": [rec("a", "2026-06-07T10:00:00Z", "sent"), rec("b", "2026-06-07T09:00:00Z", "failed")],
        "2026-06-05": [rec("c", "2026-06-05T08:00:00Z", "pending")],
        "2026-06-06": [rec("d", "2026-06-06T23:00:00Z", "pending")],
        "2026-06-02": [rec("old", "2026-06-02T08:00:00Z", "pending")],
      },
    );
    const list = await fetchPendingRecordings();
    expect([...asked].sort()).toEqual(["2026-06-03", "2026-06-04", "2026-06-05", "2026-06-06", "2026-06-07"]);
    expect(list.map((r) => r.uuid)).toEqual(["b", "d", "c"]);
  });

  it.each([
    ["one failing date leaves the others", { "2026-06-02": "fail", "2026-06-01": [rec("x", "2026-06-01T00:00:00Z", "failed")] }, ["x"]],
    ["a day of sent recordings adds nothing", { "2026-06-02": [rec("s", "2026-06-02T00:00:00Z", "sent")] }, []],
    ["every date failing is an empty list", { "2026-06-02": "fail", "2026-06-01": "fail" }, []],
  ] as [string, DayScript, string[]][])("%s", async (_name, days, want) => {
    fakeDays(["2026-06-01", "2026-06-02"], days);
    expect((await fetchPendingRecordings()).map((r) => r.uuid)).toEqual(want);
  });

  it("rejects when the dates cannot be listed", async () => {
    fakeDays("fail", {});
    await expect(fetchPendingRecordings()).rejects.toMatchObject({ kind: "config" });
  });
});
