// Service history items and local recordings in one shape, so both can be listed together.
import {
  type HistoryItem,
  type RecordingMetadata,
  listRecordingDates,
  listRecordingsForDate,
} from "../bindings";

/** A service item with the keys of a local recording's sidecar. */
export function toRecordingShape(item: HistoryItem): RecordingMetadata {
  return {
    version: 1,
    uuid: item.id,
    wav_path: "",
    wav_sha256: "",
    device_name: "",
    sample_rate: 0,
    channels: 0,
    sample_format: "",
    duration_ms: 0,
    samples_written: 0,
    bytes_written: 0,
    captured_at: item.created_at,
    language: "es",
    status: "sent",
    provider: null,
    model: item.model,
    transcript_length: item.text.length,
    transcript: item.text,
    transcript_preview: null,
    sent_at: item.created_at,
    last_error: null,
  };
}

/** Newest first by `captured_at`, compared as text (RFC 3339 UTC texts sort by time). */
export function byCapturedAtDesc(a: RecordingMetadata, b: RecordingMetadata): number {
  if (a.captured_at === b.captured_at) return 0;
  return a.captured_at < b.captured_at ? 1 : -1;
}

/** How many of the newest recording dates are searched for unsent recordings. */
const PENDING_DATES = 5;

/**
 * The local recordings not sent yet (pending or failed) of the five newest recording dates,
 * newest first. Rejects only when the dates cannot be listed; a date that fails adds nothing.
 */
export async function fetchPendingRecordings(): Promise<RecordingMetadata[]> {
  const dates = [...(await listRecordingDates())];
  dates.sort((a, b) => (a === b ? 0 : a < b ? -1 : 1));
  dates.reverse();
  const lists = await Promise.all(
    dates.slice(0, PENDING_DATES).map((date) => listRecordingsForDate(date).catch(() => [] as RecordingMetadata[])),
  );
  return lists
    .flat()
    .filter((record) => record.status !== "sent")
    .sort(byCapturedAtDesc);
}
