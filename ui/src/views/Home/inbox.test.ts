import { describe, expect, it } from "vitest";
import type { RecordingMetadata } from "../../bindings";
import { greeting, greetingMoment, inboxItem, previewText } from "./inbox";

describe("greetingMoment", () => {
  it.each([
    [0, 0, "madrugada"],
    [5, 59, "madrugada"],
    [6, 0, "manana"],
    [12, 59, "manana"],
    [13, 0, "tarde"],
    [20, 59, "tarde"],
    [21, 0, "noche"],
    [23, 59, "noche"],
  ])("%d:%d is %s", (h, m, want) => {
    expect(greetingMoment(new Date(2026, 5, 10, h, m))).toBe(want);
  });
});

describe("greeting", () => {
  it.each([
    ["madrugada", "Ana", "Va siendo tarde.", "O muy pronto. Tú sabrás."],
    ["manana", "Ana", "Buenos días, Ana.", "Pon el café, que yo pongo los dedos."],
    ["manana", null, "Buenos días.", "Pon el café, que yo pongo los dedos."],
    ["manana", "", "Buenos días.", "Pon el café, que yo pongo los dedos."],
    ["tarde", "Ana", "Buenas tardes.", "La sobremesa es para hablar. Aprovéchate."],
    ["noche", "Ana", "Buenas noches.", "A estas horas se piensa mejor de lo que se teclea."],
  ] as const)("%s with name %s", (moment, name, title, subline) => {
    expect(greeting(moment, name)).toEqual({ title, subline });
  });
});

describe("previewText", () => {
  const emoji = "😀"; // two UTF-16 units, one code point
  it.each([
    ["short text unchanged", "hola", "hola"],
    ["cut at 80 code points", "a".repeat(200), "a".repeat(80)],
    ["a pair at the cut is kept whole", "a".repeat(79) + emoji + "b", "a".repeat(79) + emoji],
    ["pairs count once", emoji.repeat(90), emoji.repeat(80)],
    ["empty", "", ""],
  ])("%s", (_name, text, want) => {
    expect(previewText(text)).toBe(want);
  });
});

describe("inboxItem", () => {
  const base = { uuid: "u", captured_at: "2026-06-10T10:00:00Z", last_error: null } as RecordingMetadata;
  it.each([
    ["failed without network", { status: "failed", last_error: "no network connection: connect failed" }, "error", "Sin conexión. Vuelve a intentarlo cuando tengas internet.", null],
    ["failed at the service", { status: "failed", last_error: "provider unavailable: el servidor no pudo procesar el dictado (HTTP 400)" }, "error", "Se nos ha ido el santo al cielo. Dale a reintentar.", null],
    ["refused as too short", { status: "failed", last_error: "provider unavailable: el audio es demasiado corto (HTTP 400)" }, "error", "El audio fue demasiado corto. Habla un poco más antes de volver a pulsar el atajo.", null],
    ["failed without an error", { status: "failed" }, "error", "No se pudo transcribir.", null],
    ["sent with a transcript", { status: "sent", transcript: "hola", transcript_preview: "viejo" }, "transcripcion", "hola", "hola"],
    ["only a legacy preview", { status: "sent", transcript_preview: "viejo" }, "transcripcion", "viejo", "viejo"],
    ["pending without text", { status: "pending" }, "transcripcion", "…", null],
    ["long transcript previewed, copied whole", { status: "sent", transcript: "x".repeat(200) }, "transcripcion", "x".repeat(80), "x".repeat(200)],
  ] as [string, Partial<RecordingMetadata>, string, string, string | null][])("%s", (_name, over, kind, text, copyText) => {
    expect(inboxItem({ ...base, ...over })).toEqual({ id: "u", kind, at: base.captured_at, text, copyText });
  });
});
