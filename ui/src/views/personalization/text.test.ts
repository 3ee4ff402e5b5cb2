import { describe, expect, it } from "vitest";
import { notesCount } from "../Perfil/perfil";
import { countText, cutToLimit } from "./text";

// In unicode mode a whole pair is one code point: only a lone half matches.
const hasLoneSurrogate = (text: string) => /\p{Cs}/u.test(text);

describe("cutToLimit", () => {
  const emoji = "😀"; // two UTF-16 units
  it.each([
    ["shorter than the limit stays", "abc", 5, "abc"],
    ["exactly the limit stays", "abcde", 5, "abcde"],
    ["plain text is cut at the limit", "abcdefg", 5, "abcde"],
    ["a pair ending at the limit stays whole", `abc${emoji}x`, 5, `abc${emoji}`],
    ["a cut inside a pair falls one unit earlier", `abcd${emoji}`, 5, "abcd"],
    ["a pair right after the limit is left out whole", `abcde${emoji}`, 5, "abcde"],
    ["a limit of one before a pair gives nothing", `${emoji}a`, 1, ""],
    ["a limit of zero gives nothing", "abc", 0, ""],
    ["1,000 units with an emoji across the limit keep 999", `${"a".repeat(999)}${emoji}b`, 1000, "a".repeat(999)],
    ["accents are one unit each", "á".repeat(1500), 1000, "á".repeat(1000)],
  ])("%s", (_name, text, max, want) => {
    const cut = cutToLimit(text, max);
    expect(cut).toBe(want);
    expect(cut.length).toBeLessThanOrEqual(max);
    // Never a lone half of a pair at the end.
    expect(hasLoneSurrogate(cut)).toBe(false);
  });
});

describe("count texts", () => {
  it.each([
    [0, "0 reglas"],
    [1, "1 regla"],
    [2, "2 reglas"],
    [12345, "12.345 reglas"],
  ])("countText(%i)", (n, want) => {
    expect(countText(n, "regla", "reglas")).toBe(want);
  });

  it.each([
    [0, "Sin notas"],
    [1, "1 nota"],
    [2, "2 notas"],
    [40, "40 notas"],
  ])("notesCount(%i) is %s", (n, want) => {
    expect(notesCount(n)).toBe(want);
  });
});
