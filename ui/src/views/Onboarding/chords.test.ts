import { describe, expect, it } from "vitest";
import {
  chordFromEvent,
  desktopChords,
  HOTKEY_REASONS as R,
  HOTKEY_REASONS_LINUX as L,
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

  it("refuses each reserved chord as reserved, with a terminal's copy and paste among them", () => {
    expect(new Set(reservedChords).size).toBe(reservedChords.length);
    expect(reservedChords).toEqual(expect.arrayContaining(["Ctrl+KeyC", "Ctrl+Tab", "Ctrl+Shift+KeyC", "Ctrl+Shift+KeyV"]));
    for (const chord of reservedChords) {
      expect(validateHotkey(chord, "windows"), chord).toEqual({ ok: false, reason: R.reserved });
      expect(validateHotkey(chord, "linux"), chord).toEqual({ ok: false, reason: L.reserved });
    }
  });

  it("refuses the Linux desktop's own chords there, and only there", () => {
    for (const chord of desktopChords) {
      expect(validateHotkey(chord, "linux"), chord).toEqual({ ok: false, reason: L.reserved });
      expect(validateHotkey(chord, "windows"), chord).toEqual({ ok: true });
    }
  });

  it.each([
    ["Super only", "Super+KeyD", { windows: R.ctrlOrAlt, linux: "Necesita Ctrl o Alt — solo Shift o Super no vale." }],
    ["a terminal's paste", "Ctrl+Shift+KeyV", { windows: R.reserved, linux: "Ese ya lo usa medio Linux. Prueba otra combinación." }],
    ["no modifier", "KeyD", { windows: R.twoKeys, linux: R.twoKeys }],
    ["the notes chord", "Ctrl+Shift+Space", { windows: R.notes, linux: R.notes }],
  ])("says what is true on each system: %s (%s)", (_name, chord, reasons) => {
    expect(validateHotkey(chord, "windows")).toEqual({ ok: false, reason: reasons.windows });
    expect(validateHotkey(chord, "linux")).toEqual({ ok: false, reason: reasons.linux });
    // Until the host has named its platform, the texts are Windows'.
    expect(validateHotkey(chord)).toEqual({ ok: false, reason: reasons.windows });
  });

  it("keeps the texts on Windows as they are", () => {
    expect(R.ctrlOrAlt).toBe("Necesita Ctrl o Alt — solo Shift o Windows no vale.");
    expect(R.reserved).toBe("Ese ya lo usa medio Windows. Prueba otra combinación.");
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
