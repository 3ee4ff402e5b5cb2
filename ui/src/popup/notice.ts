// The notice text written by the native side (or any page), read defensively: a text that is not
// a JSON object, or members of the wrong type, must never stop the popup from drawing.

export type Notice = {
  kind: "error" | "aviso";
  title: string;
  subtitle: string;
  /** Seconds before an error notice closes itself. */
  segundos: number;
};

export const DEFAULT_NOTICE_SECONDS = 5;
/** The longest countdown a browser timer can hold, in whole seconds. */
export const MAX_NOTICE_SECONDS = Math.floor(2 ** 31 / 1000) - 1;

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function seconds(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 && value <= MAX_NOTICE_SECONDS
    ? value
    : DEFAULT_NOTICE_SECONDS;
}

/** The notice in `json`, or null for the empty text and anything that is not a JSON object. */
export function parseNotice(json: string): Notice | null {
  if (json === "") return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(json);
  } catch {
    return null;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return null;
  const fields = parsed as Record<string, unknown>;
  return {
    kind: fields.kind === "error" ? "error" : "aviso",
    title: text(fields.title),
    subtitle: text(fields.subtitle),
    segundos: seconds(fields.segundos),
  };
}

/** What makes a notice new: kind, title and subtitle; "" for none. */
export function noticeIdentity(notice: Notice | null): string {
  return notice === null ? "" : `${notice.kind}:${notice.title}:${notice.subtitle}`;
}
