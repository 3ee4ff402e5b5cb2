import { describe, expect, it } from "vitest";
import { keyOf } from "./keys";

describe("keyOf", () => {
  it.each([
    // As WebKitGTK sends them under X: Shift turns Tab into ISO_Left_Tab, which it leaves unnamed.
    ["Shift+Tab in WebKitGTK", { key: "Unidentified", code: "Tab", shiftKey: true }, "Tab"],
    ["an unnamed Escape", { key: "Unidentified", code: "Escape" }, "Escape"],
    ["an empty key on Enter", { key: "", code: "Enter" }, "Enter"],
    ["an unnamed keypad Enter", { key: "Unidentified", code: "NumpadEnter", ctrlKey: true }, "Enter"],
    ["an unnamed arrow", { key: "Unidentified", code: "ArrowDown" }, "ArrowDown"],
    ["an unnamed End", { key: "Unidentified", code: "End" }, "End"],
    // What the engines name stays as named.
    ["Tab", { key: "Tab", code: "Tab" }, "Tab"],
    ["Shift+Tab in Chromium", { key: "Tab", code: "Tab", shiftKey: true }, "Tab"],
    ["Escape", { key: "Escape", code: "Escape" }, "Escape"],
    // A layout that puts another key where the physical key sits keeps its own key.
    ["a letter moved by the layout", { key: "a", code: "KeyQ" }, "a"],
    ["Enter on a remapped key", { key: "Enter", code: "CapsLock" }, "Enter"],
    // Nothing to read from: the key stays unidentified, never a guess.
    ["an unnamed letter", { key: "Unidentified", code: "KeyQ" }, "Unidentified"],
    ["an unnamed key without a code", { key: "Unidentified", code: "" }, "Unidentified"],
    ["a code named like an object member", { key: "Unidentified", code: "constructor" }, "Unidentified"],
  ])("%s", (_, event, key) => {
    expect(keyOf(event)).toBe(key);
  });
});
