import { describe, expect, it } from "vitest";
import {
  chordFromEvent,
  HOTKEY_REASONS as R,
  isBareModifierCode,
  keyCapLabel,
  keyCaps,
  reservedChords,
  splitChord,
  validateHotkey,
} from "./chords";

describe("validateHotkey", () => {
  it.each([
    ["no modifier", "KeyD", R.twoKeys],
    ["a modifier alone", "Ctrl", R.twoKeys],
    ["a modifier as main key", "Ctrl+Shift", R.twoKeys],
    ["Super as main key", "Alt+Super", R.twoKeys],
    ["an empty main key", "Ctrl+", R.twoKeys],
    ["empty text", "", R.twoKeys],
    ["Shift only", "Shift+KeyD", R.ctrlOrAlt],
    ["Super only", "Super+KeyD", R.ctrlOrAlt],
    ["Shift and Super", "Shift+Super+Space", R.ctrlOrAlt],
    ["rule 1 before rule 2", "Shift+Alt", R.twoKeys],
    ["reserved, three parts", "Ctrl+Shift+Escape", R.reserved],
    ["reserved Alt+F4", "Alt+F4", R.reserved],
    ["the notes chord", "Ctrl+Shift+Space", R.notes],
  ])("refuses %s (%s)", (_name, chord, reason) => {
    expect(validateHotkey(chord)).toEqual({ ok: false, reason });
  });

  it.each([
    ["the default", "Ctrl+Space"],
    ["Alt and a letter", "Alt+KeyD"],
    ["a reserved chord plus a modifier", "Ctrl+Alt+KeyC"],
    ["a reserved chord's other order is not the text", "Shift+Ctrl+Escape"],
    ["Ctrl+Shift and a letter", "Ctrl+Shift+KeyD"],
    ["Ctrl+Alt+Space", "Ctrl+Alt+Space"],
    ["Alt+Shift+Space", "Alt+Shift+Space"],
    ["a function key", "Ctrl+F1"],
  ])("accepts %s (%s)", (_name, chord) => {
    expect(validateHotkey(chord)).toEqual({ ok: true });
  });

  it("refuses each of the twenty reserved chords as reserved", () => {
    expect(reservedChords).toHaveLength(20);
    expect(new Set(reservedChords).size).toBe(20);
    for (const chord of reservedChords) expect(validateHotkey(chord), chord).toEqual({ ok: false, reason: R.reserved });
  });
});

describe("chord texts", () => {
  const flags = { ctrlKey: false, shiftKey: false, altKey: false, metaKey: false };
  it.each([
    [{ ...flags, ctrlKey: true, code: "Space" }, "Ctrl+Space"],
    [{ ...flags, ctrlKey: true, shiftKey: true, code: "KeyD" }, "Ctrl+Shift+KeyD"],
    [{ ctrlKey: true, shiftKey: true, altKey: true, metaKey: true, code: "Digit4" }, "Ctrl+Shift+Alt+Super+Digit4"],
    [{ ...flags, metaKey: true, altKey: true, code: "F1" }, "Alt+Super+F1"],
    [{ ...flags, code: "Tab" }, "Tab"],
  ])("a press %j forms %s", (event, chord) => {
    expect(chordFromEvent(event)).toBe(chord);
  });

  it("splits into modifiers and main key", () => {
    expect(splitChord("Ctrl+Shift+KeyD")).toEqual({ modifiers: ["Ctrl", "Shift"], key: "KeyD" });
    expect(splitChord("Space")).toEqual({ modifiers: [], key: "Space" });
  });

  it.each([
    ["ControlLeft", true],
    ["ShiftRight", true],
    ["AltRight", true],
    ["MetaLeft", true],
    ["OSRight", true],
    ["Space", false],
    ["KeyA", false],
    ["CapsLock", false],
  ])("%s is a bare modifier: %s", (code, bare) => {
    expect(isBareModifierCode(code)).toBe(bare);
  });
});

describe("key-cap labels", () => {
  it.each([
    ["Space", "Espacio"],
    ["Ctrl", "Ctrl"],
    ["Shift", "Shift"],
    ["Alt", "Alt"],
    ["Super", "Win"],
    ["KeyA", "A"],
    ["KeyZ", "Z"],
    ["Digit0", "0"],
    ["Digit9", "9"],
    ["F1", "F1"],
    ["Tab", "Tab"],
    ["Escape", "Escape"],
    ["Meta", "Meta"],
    ["Keyboard", "Keyboard"],
    ["Numpad1", "Numpad1"],
  ])("%s reads %s", (part, label) => {
    expect(keyCapLabel(part)).toBe(label);
  });

  it("gives one cap per part in order", () => {
    expect(keyCaps("Ctrl+Shift+KeyD")).toEqual(["Ctrl", "Shift", "D"]);
    expect(keyCaps("Alt+Super+Space")).toEqual(["Alt", "Win", "Espacio"]);
  });
});
