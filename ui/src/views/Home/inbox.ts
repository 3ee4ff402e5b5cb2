// The home view's pure parts: the greeting by local hour and the inbox rows.
import { type RecordingMetadata, historyList } from "../../bindings";
import { byCapturedAtDesc, fetchPendingRecordings, toRecordingShape } from "../../components/recordings";
import { friendlyError } from "../../services/errors";

export type Moment = "madrugada" | "manana" | "tarde" | "noche";

/** The moment of the day of the clock's local hour. */
export function greetingMoment(now: Date): Moment {
  const hour = now.getHours();
  if (hour < 6) return "madrugada";
  if (hour < 13) return "manana";
  if (hour < 21) return "tarde";
  return "noche";
}

type GreetingRow = { withName: (name: string) => string; without: string; subline: string };

export const greetingTable: Record<Moment, GreetingRow> = {
  madrugada: { withName: () => "Va siendo tarde.", without: "Va siendo tarde.", subline: "O muy pronto. Tú sabrás." },
  manana: {
    withName: (name) => `Buenos días, ${name}.`,
    without: "Buenos días.",
    subline: "Pon el café, que yo pongo los dedos.",
  },
  tarde: {
    withName: () => "Buenas tardes.",
    without: "Buenas tardes.",
    subline: "La sobremesa es para hablar. Aprovéchate.",
  },
  noche: {
    withName: () => "Buenas noches.",
    without: "Buenas noches.",
    subline: "A estas horas se piensa mejor de lo que se teclea.",
  },
};

/** The greeting and subline for a moment; an empty name counts as none. */
export function greeting(moment: Moment, name: string | null): { title: string; subline: string } {
  const row = greetingTable[moment];
  return { title: name ? row.withName(name) : row.without, subline: row.subline };
}

const PREVIEW_CODE_POINTS = 80;

/** The first 80 code points of a text: a cut never splits a surrogate pair. */
export function previewText(text: string): string {
  return Array.from(text).slice(0, PREVIEW_CODE_POINTS).join("");
}

export type InboxItem = {
  id: string;
  kind: "error" | "transcripcion";
  at: string;
  text: string;
  copyText: string | null;
};

/** One inbox row of a record (a local recording or a service item in the same shape). */
export function inboxItem(record: RecordingMetadata): InboxItem {
  if (record.status === "failed") {
    return {
      id: record.uuid,
      kind: "error",
      at: record.captured_at,
      // The same plain sentence the history shows for this recording, never the raw error.
      text: record.last_error ? friendlyError(record.last_error) : "No se pudo transcribir.",
      copyText: null,
    };
  }
  const source = record.transcript ?? record.transcript_preview ?? "";
  return {
    id: record.uuid,
    kind: "transcripcion",
    at: record.captured_at,
    text: previewText(source) || "…",
    copyText: record.transcript ?? record.transcript_preview ?? null,
  };
}

/** The five newest records of the service's history and the unsent local recordings together. */
export async function fetchInbox(): Promise<RecordingMetadata[]> {
  const [page, pending] = await Promise.all([
    historyList(5, null, null),
    // Without local recordings (no account, disk error) the inbox shows the service's items alone.
    fetchPendingRecordings().catch(() => [] as RecordingMetadata[]),
  ]);
  return [...pending, ...page.items.map(toRecordingShape)].sort(byCapturedAtDesc).slice(0, 5);
}
