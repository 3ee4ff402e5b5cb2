import { describe, expect, it } from "vitest";
import { noticeIdentity, parseNotice } from "./notice";
import { mergeConfigText } from "./popupConfigText";
import { DEFAULT_POPUP_CONFIG, type PopupConfig } from "./RecordingPill/popupConfig";

const defaults = (): PopupConfig => ({ ...DEFAULT_POPUP_CONFIG });

describe("configuration merge", () => {
  it.each([
    ["not JSON", "{grabTiempo: true"],
    ["a number", "5"],
    ["an array", '[["grabTiempo", true]]'],
    ["null", "null"],
    ["a string", '"grabTiempo"'],
  ])("ignores %s", (_name, text) => {
    const current = defaults();
    expect(mergeConfigText(current, text)).toBe(current);
  });

  it("replaces named members only, nested objects whole, and keeps the rest", () => {
    const current = { ...defaults(), grabTiempo: true };
    const merged = mergeConfigText(current, '{"grabIndicador":"punto","cuadradas":{"tam":"xl"},"extra":1}');
    expect(merged).toEqual({ ...current, grabIndicador: "punto", cuadradas: { tam: "xl" }, extra: 1 });
    expect(current.grabIndicador).toBe("ninguno");
  });

  it("answers the same object when the text changes nothing", () => {
    const current = defaults();
    expect(mergeConfigText(current, '{"grabTiempo":false,"procEstilo":"latido"}')).toBe(current);
    expect(mergeConfigText(current, "{}")).toBe(current);
  });

  it("keeps an own __proto__ member a plain member", () => {
    const merged = mergeConfigText(defaults(), '{"__proto__":{"grabTiempo":true,"polluted":1},"procEstilo":"barra"}');
    expect(Object.getPrototypeOf(merged)).toBe(Object.prototype);
    expect(merged.grabTiempo).toBe(false);
    expect(merged.procEstilo).toBe("barra");
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});

describe("notice parsing", () => {
  it.each([
    ["the empty text", "", null],
    ["not JSON", "{kind:", null],
    ["a number", "5", null],
    ["an array", "[]", null],
    ["null", "null", null],
    ["a string", '"error"', null],
    [
      "an error",
      '{"kind":"error","title":"T","subtitle":"S","segundos":10}',
      { kind: "error", title: "T", subtitle: "S", segundos: 10 },
    ],
    ["an aviso without seconds", '{"kind":"aviso","title":"T","subtitle":"S"}', { kind: "aviso", title: "T", subtitle: "S", segundos: 5 }],
    ["an unknown kind as aviso", '{"kind":"info","title":"T"}', { kind: "aviso", title: "T", subtitle: "", segundos: 5 }],
    ["no kind as aviso", '{"title":"T"}', { kind: "aviso", title: "T", subtitle: "", segundos: 5 }],
    [
      "members that are not texts as empty",
      '{"kind":"error","title":{"x":1},"subtitle":[1],"segundos":null}',
      { kind: "error", title: "", subtitle: "", segundos: 5 },
    ],
    ["a kind that is not a text", '{"kind":["error"],"title":"T"}', { kind: "aviso", title: "T", subtitle: "", segundos: 5 }],
    ["fractional seconds", '{"kind":"error","segundos":0.5}', { kind: "error", title: "", subtitle: "", segundos: 0.5 }],
  ])("%s", (_name, text, want) => {
    expect(parseNotice(text)).toEqual(want);
  });

  it.each([
    ["zero", "0"],
    ["negative", "-3"],
    ["a text", '"10"'],
    ["beyond a timer", "1e7"],
    ["huge", "1e400"],
  ])("seconds that are %s fall back to 5", (_name, segundos) => {
    expect(parseNotice(`{"kind":"error","segundos":${segundos}}`)?.segundos).toBe(5);
  });

  it("keeps markup in texts as plain text", () => {
    expect(parseNotice('{"title":"<img src=x onerror=alert(1)>"}')?.title).toBe("<img src=x onerror=alert(1)>");
  });
});

describe("notice identity", () => {
  it.each([
    [null, ""],
    ['{"kind":"error","title":"A","subtitle":"B","segundos":5}', "error:A:B"],
    ['{"kind":"error","title":"A","subtitle":"B","segundos":10}', "error:A:B"],
    ['{"kind":"aviso","title":"A","subtitle":"B"}', "aviso:A:B"],
    ['{"kind":"otro","title":"A","subtitle":"B"}', "aviso:A:B"],
  ])("%s is %j", (text, identity) => {
    expect(noticeIdentity(text === null ? null : parseNotice(text))).toBe(identity);
  });
});
