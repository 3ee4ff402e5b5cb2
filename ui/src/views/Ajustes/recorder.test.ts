import { describe, expect, it } from "vitest";
import { HOTKEY_REASONS as R, HOTKEY_REASONS_LINUX as L } from "../Onboarding/chords";
import { recorderStep, type RecorderPress } from "./recorder";

const press = (code: string, mods: string = "", key: string = code): RecorderPress => ({
  code,
  key,
  ctrlKey: mods.includes("c"),
  shiftKey: mods.includes("s"),
  altKey: mods.includes("a"),
  metaKey: mods.includes("m"),
});

describe("recorderStep", () => {
  it.each([
    ["Escape", press("Escape", "", "Escape"), { kind: "cancel" }],
    ["Escape with modifiers", press("Escape", "cs", "Escape"), { kind: "cancel" }],
    ["an empty code", press("", "c", "a"), { kind: "ignore" }],
    ["an unidentified code", press("Unidentified", "c", "a"), { kind: "ignore" }],
    ["Shift alone", press("ShiftLeft", "s", "Shift"), { kind: "ignore" }],
    ["Control alone", press("ControlRight", "c", "Control"), { kind: "ignore" }],
    ["Alt alone", press("AltLeft", "a", "Alt"), { kind: "ignore" }],
    ["Meta alone", press("MetaLeft", "m", "Meta"), { kind: "ignore" }],
    ["the older Windows-key code", press("OSLeft", "m", "OS"), { kind: "ignore" }],
    ["the older Windows-key code, right", press("OSRight", "", "OS"), { kind: "ignore" }],
    // Tab moves on: the capture ends and the focus goes to the next control.
    ["Tab", press("Tab", "", "Tab"), { kind: "leave" }],
    ["Shift+Tab", press("Tab", "s", "Tab"), { kind: "leave" }],
    // WebKitGTK hands Shift+Tab over with its key unnamed.
    ["Shift+Tab as WebKitGTK names it", press("Tab", "s", "Unidentified"), { kind: "leave" }],
  ])("%s", (_, p, step) => {
    expect(recorderStep(p)).toEqual(step);
  });

  it.each([
    // Grabbed system-wide, a bare key would stop that key from typing in every application.
    ["a letter", press("KeyD", "", "d"), "KeyD", R.twoKeys],
    ["Space", press("Space", "", " "), "Space", R.twoKeys],
    ["a function key", press("F5", "", "F5"), "F5", R.twoKeys],
    ["Enter", press("Enter", "", "Enter"), "Enter", R.twoKeys],
    ["Shift and a letter", press("KeyD", "s", "D"), "Shift+KeyD", R.ctrlOrAlt],
    ["Windows and a letter", press("KeyE", "m", "e"), "Super+KeyE", R.ctrlOrAlt],
    ["Shift, Windows and Space", press("Space", "sm", " "), "Shift+Super+Space", R.ctrlOrAlt],
    ["the notes chord", press("Space", "cs", " "), "Ctrl+Shift+Space", R.notes],
    // Taken system-wide, a chord every application needs would dictate instead of copying, closing…
    ["Ctrl and C", press("KeyC", "c", "c"), "Ctrl+KeyC", R.reserved],
    ["Ctrl and V", press("KeyV", "c", "v"), "Ctrl+KeyV", R.reserved],
    ["Alt and F4", press("F4", "a", "F4"), "Alt+F4", R.reserved],
    // Tab with Ctrl or Alt is a chord to check, not the keyboard moving on.
    ["Ctrl and Tab", press("Tab", "c", "Tab"), "Ctrl+Tab", R.reserved],
    ["Alt and Tab", press("Tab", "a", "Tab"), "Alt+Tab", R.reserved],
    // A terminal's copy and paste, on every system.
    ["Ctrl, Shift and C", press("KeyC", "cs", "C"), "Ctrl+Shift+KeyC", R.reserved],
    ["Ctrl, Shift and V", press("KeyV", "cs", "V"), "Ctrl+Shift+KeyV", R.reserved],
  ])("refuses %s (%s)", (_, p, chord, reason) => {
    expect(recorderStep(p, "windows")).toEqual({ kind: "refuse", chord, reason });
  });

  it.each([
    ["Ctrl, Shift and V", press("KeyV", "cs", "V"), "Ctrl+Shift+KeyV", L.reserved],
    ["the desktop's terminal chord", press("KeyT", "ca", "t"), "Ctrl+Alt+KeyT", L.reserved],
    ["Super and a letter", press("KeyE", "m", "e"), "Super+KeyE", L.ctrlOrAlt],
  ])("on Linux refuses %s (%s) in Linux's words", (_, p, chord, reason) => {
    expect(recorderStep(p, "linux")).toEqual({ kind: "refuse", chord, reason });
  });

  it.each([
    ["Ctrl and Space", press("Space", "c", " "), "Ctrl+Space"],
    ["Alt and a digit", press("Digit1", "a", "1"), "Alt+Digit1"],
    ["every modifier in order", press("KeyK", "msac", "k"), "Ctrl+Shift+Alt+Super+KeyK"],
    ["Ctrl, Alt and Space", press("Space", "ca", " "), "Ctrl+Alt+Space"],
    // Only the whole chord text is reserved: one more modifier makes it free.
    ["Ctrl, Alt and C", press("KeyC", "ca", "c"), "Ctrl+Alt+KeyC"],
    ["Alt and F5", press("F5", "a", "F5"), "Alt+F5"],
    ["Ctrl, Shift and Tab as WebKitGTK names it", press("Tab", "cs", "Unidentified"), "Ctrl+Shift+Tab"],
  ])("sends %s", (_, p, chord) => {
    expect(recorderStep(p)).toEqual({ kind: "send", chord });
  });
});
