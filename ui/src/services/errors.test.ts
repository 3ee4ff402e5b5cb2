import { describe, expect, it } from "vitest";
import { errorLabels, friendlyError, toErrorInfo } from "./errors";

describe("toErrorInfo", () => {
  it.each([
    ["a kind with a label", { kind: "no_network", message: "dns failure" }, { kind: "no_network", message: "dns failure", label: "Sin conexión con el servidor. Comprueba tu red." }],
    ["the serialization kind", { kind: "serialization", message: "bad json" }, { kind: "serialization", message: "bad json", label: "Error de serialización." }],
    ["conflict (no row)", { kind: "conflict", message: "ya existe" }, { kind: "conflict", message: "ya existe", label: "ya existe" }],
    ["upgrade_required, in Spanish whatever the message", { kind: "upgrade_required", message: "client too old: upgrade required" }, { kind: "upgrade_required", message: "client too old: upgrade required", label: "Esta versión de Velno ya no funciona con el servicio. Instala la última para seguir." }],
    ["an unknown kind", { kind: "weird", message: "m" }, { kind: "weird", message: "m", label: "m" }],
    ["a kind named like an object member", { kind: "constructor", message: "m1" }, { kind: "constructor", message: "m1", label: "m1" }],
    ["toString as kind", { kind: "toString", message: "m2" }, { kind: "toString", message: "m2", label: "m2" }],
    ["__proto__ as kind", { kind: "__proto__", message: "m3" }, { kind: "__proto__", message: "m3", label: "m3" }],
    ["a plain text", "missing field `limit`", { kind: "unknown", message: "missing field `limit`", label: "missing field `limit`" }],
    ["an object without kind", { message: "x" }, { kind: "unknown", message: '{"message":"x"}', label: '{"message":"x"}' }],
    ["an object without message", { kind: "io" }, { kind: "unknown", message: '{"kind":"io"}', label: '{"kind":"io"}' }],
    ["null", null, { kind: "unknown", message: "null", label: "null" }],
    ["a number", 42, { kind: "unknown", message: "42", label: "42" }],
    ["undefined", undefined, { kind: "unknown", message: "undefined", label: "undefined" }],
    ["an exception", new Error("the native host is not available"), { kind: "unknown", message: "the native host is not available", label: "the native host is not available" }],
  ])("%s", (_name, value, want) => {
    expect(toErrorInfo(value)).toEqual(want);
  });

  it("answers a text message for a value JSON cannot write", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(typeof toErrorInfo(cyclic).message).toBe("string");
    expect(toErrorInfo(10n).message).toBe("10");
  });

  it("labels every kind of the table with its own row", () => {
    for (const [kind, label] of Object.entries(errorLabels)) {
      expect(toErrorInfo({ kind, message: "detail" }).label).toBe(label);
    }
    expect(Object.keys(errorLabels)).toHaveLength(15);
  });
});

describe("friendlyError", () => {
  // Nothing retries on its own, so the sentence promises nothing of the kind.
  const connection = "Sin conexión. Vuelve a intentarlo cuando tengas internet.";
  const session = "Tu sesión ha caducado. Vuelve a entrar y reintenta.";
  const other = "Se nos ha ido el santo al cielo. Dale a reintentar.";
  it.each([
    ["Network error", connection],
    ["Error de CONEXIÓN", connection],
    ["sin internet", connection],
    ["field required", connection], // "required" contains "red": plain substring tests
    ["token invalid", session],
    ["token expired", connection], // "expired" contains "red" too
    ["Sesión caducada", session],
    ["auth_failed", session],
    ["Inicia sesión de nuevo en la red", connection], // the connection words win
    ["disk full", other],
    ["provider unavailable: el servidor no pudo procesar el dictado (HTTP 400)", other],
    // The reasons a person can act on, as the native side words a refused dictation.
    ["provider unavailable: el audio es demasiado corto (HTTP 400)", "El audio fue demasiado corto. Habla un poco más antes de volver a pulsar el atajo."],
    ["El audio es demasiado corto (mínimo ~0,1 s).", "El audio fue demasiado corto. Habla un poco más antes de volver a pulsar el atajo."],
    ["provider unavailable: el audio es demasiado largo (HTTP 413)", "El audio es demasiado largo. Prueba con un dictado más corto."],
    ["provider unavailable: demasiadas peticiones, inténtalo en un momento", "Demasiados dictados seguidos. Espera un momento y vuelve a intentarlo."],
    ["provider unavailable: has agotado tu cuota de dictado (HTTP 402)", "Has agotado tu cuota de dictado. Podrás volver a dictar cuando se renueve."],
    // "required" holds "red", yet the refused version is no connection problem.
    ["client too old: upgrade required", "Esta versión de Velno ya no funciona con el servicio. Instala la última para seguir."],
    ["", other],
    [null, other],
    [undefined, other],
  ])("%s", (text, want) => {
    expect(friendlyError(text)).toBe(want);
  });
});
