import { describe, expect, it } from "vitest";
import { errorLabels, friendlyError, toErrorInfo } from "./errors";

describe("toErrorInfo", () => {
  it.each([
    ["a kind with a label", { kind: "no_network", message: "dns failure" }, { kind: "no_network", message: "dns failure", label: "Sin conexión con el servidor. Comprueba tu red." }],
    ["the serialization kind", { kind: "serialization", message: "bad json" }, { kind: "serialization", message: "bad json", label: "Error de serialización." }],
    ["conflict (no row)", { kind: "conflict", message: "ya existe" }, { kind: "conflict", message: "ya existe", label: "ya existe" }],
    ["upgrade_required (no row)", { kind: "upgrade_required", message: "actualiza" }, { kind: "upgrade_required", message: "actualiza", label: "actualiza" }],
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
    expect(Object.keys(errorLabels)).toHaveLength(14);
  });
});

describe("friendlyError", () => {
  const connection = "Sin conexión. Lo reintentamos cuando vuelvas a tener internet.";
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
    ["", other],
    [null, other],
    [undefined, other],
  ])("%s", (text, want) => {
    expect(friendlyError(text)).toBe(want);
  });
});
