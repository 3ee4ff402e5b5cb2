import { describe, expect, it } from "vitest";
import { hotkeyKeyLabel, hotkeyKeyLabels } from "./hotkeyKeys";

describe("hotkeyKeyLabel", () => {
  it.each([
    ["Space", "Espacio"],
    ["space", "Espacio"],
    ["SPACE", "Espacio"],
    ["Ctrl", "Ctrl"],
    ["Control", "Ctrl"],
    ["Alt", "Alt"],
    ["Shift", "Shift"],
    ["Cmd", "Cmd"],
    ["Meta", "Win"],
    ["Super", "Win"],
    ["Enter", "Intro"],
    ["Return", "Intro"],
    ["Tab", "Tab"],
    ["Escape", "Esc"],
    ["Backspace", "Borrar"],
    ["ArrowUp", "↑"],
    ["ArrowDown", "↓"],
    ["ArrowLeft", "←"],
    ["ArrowRight", "→"],
    ["KeyA", "A"],
    ["KeyZ", "Z"],
    ["Digit0", "0"],
    ["Digit9", "9"],
    // Only the exact code forms lose their prefix.
    ["keyk", "keyk"],
    ["KeyAB", "KeyAB"],
    ["Digit10", "Digit10"],
    ["Numpad1", "Numpad1"],
    ["F4", "F4"],
    ["Minus", "Minus"],
    // Named keys are own entries of the map, not properties every object has.
    ["constructor", "constructor"],
    ["toString", "toString"],
  ])("%s shows %s", (part, label) => {
    expect(hotkeyKeyLabel(part)).toBe(label);
  });
});

describe("hotkeyKeyLabels", () => {
  it.each([
    ["Ctrl+Shift+KeyK", ["Ctrl", "Shift", "K"]],
    ["Alt+F4", ["Alt", "F4"]],
    ["Ctrl+Space", ["Ctrl", "Espacio"]],
    [" Ctrl + Digit1 ", ["Ctrl", "1"]],
    ["Ctrl++KeyA", ["Ctrl", "A"]],
    ["", []],
    ["+", []],
  ])("%j shows %j", (chord, labels) => {
    expect(hotkeyKeyLabels(chord)).toEqual(labels);
  });
});
