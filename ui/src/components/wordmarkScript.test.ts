import { describe, expect, it } from "vitest";
import { barScale, barTransform, scriptDuration, typeScript, type TypeStep } from "./wordmarkScript";

const steps = (...pairs: [string, number][]): TypeStep[] => pairs.map(([text, delay]) => ({ text, delay }));

describe("typeScript", () => {
  it.each<[string, string, TypeStep[]]>([
    ["the empty word", "", steps(["", 200], ["", 360])],
    ["the collapsed sidebar's single letter", "V", steps(["V", 200], ["", 360])],
    [
      "the brand word: five letters, typed in full, the slip lands on its own last letter",
      "Velno",
      steps(
        ["V", 170], ["Vi", 220], ["V", 200], ["Ve", 240],
        ["Vel", 240], ["Veln", 150], ["Velno", 240],
        ["Velno", 180], ["Veln", 180], ["Velno", 190],
        ["Veln", 520], ["Vel", 44], ["Ve", 44], ["V", 44], ["", 44],
      ),
    ],
    [
      "a seven-letter word, whose last letter is never typed",
      "Velnora",
      steps(
        ["V", 170], ["Vi", 220], ["V", 200], ["Ve", 240],
        ["Vel", 240], ["Veln", 150], ["Velno", 240], ["Velnor", 150],
        ["Velnoo", 180], ["Velno", 180], ["Velnor", 190],
        ["Velno", 520], ["Veln", 44], ["Vel", 44], ["Ve", 44], ["V", 44], ["", 44],
      ),
    ],
    [
      "a two-letter word, typed up to five characters that it does not have",
      "ab",
      steps(
        ["a", 170], ["ai", 220], ["a", 200], ["ab", 240],
        ["ab", 240], ["ab", 150], ["ab", 240],
        ["abo", 180], ["ab", 180], ["ab", 190],
        ["a", 520], ["", 44],
      ),
    ],
    [
      "a six-letter word, typed to five",
      "abcdef",
      steps(
        ["a", 170], ["ai", 220], ["a", 200], ["ab", 240],
        ["abc", 240], ["abcd", 150], ["abcde", 240],
        ["abcdo", 180], ["abcd", 180], ["abcde", 190],
        ["abcd", 520], ["abc", 44], ["ab", 44], ["a", 44], ["", 44],
      ),
    ],
  ])("%s", (_name, word, want) => {
    expect(typeScript(word)).toEqual(want);
  });

  it("counts characters, not UTF-16 units", () => {
    const script = typeScript("😀é");
    expect(script[0]).toEqual({ text: "😀", delay: 170 });
    expect(script[3]).toEqual({ text: "😀é", delay: 240 });
  });

  it.each([["Velno"], ["Velnora"], ["ab"], ["abcdefghij"]])("%s: ends empty, erasing one character per step", (word) => {
    const script = typeScript(word);
    expect(script[script.length - 1].text).toBe("");
    const erase = script.slice(script.findIndex((s) => s.delay === 520) - 1);
    for (let i = 1; i < erase.length; i++) {
      expect(Array.from(erase[i].text).length).toBe(Array.from(erase[i - 1].text).length - 1);
    }
  });

  it("a long word types up to n - 1 characters", () => {
    const script = typeScript("abcdefghij");
    const longest = Math.max(...script.map((s) => s.text.length));
    expect(longest).toBe(9);
    expect(script.some((s) => s.text === "abcdefghij")).toBe(false);
  });

  it("sums the delays", () => {
    expect(scriptDuration(typeScript("V"))).toBe(560);
    expect(scriptDuration(typeScript("Velnora"))).toBe(170 + 220 + 200 + 240 + 240 + 150 + 240 + 150 + 180 + 180 + 190 + 520 + 5 * 44);
  });
});

describe("barScale", () => {
  it.each([
    // At t = 0: C = 0.45 - 0.35 sin 0.5; s = 0.55 sin p + 0.28 sin 1.3p + 0.17 sin 0.7p with p = -0.45 i.
    [0, 0, Math.max(0.08, Math.abs(0.45 + 0.35 * Math.sin(-0.5)) * 0.35)],
    [
      3,
      0,
      Math.abs(0.45 + 0.35 * Math.sin(-0.5)) *
        (0.35 + 0.65 * Math.abs(0.55 * Math.sin(-1.35) + 0.28 * Math.sin(-1.755) + 0.17 * Math.sin(-0.945))),
    ],
  ])("bar %i at %f s", (i, t, want) => {
    expect(barScale(i, t)).toBeCloseTo(want, 12);
  });

  it("stays within 0.08 and 1 over a long run of every bar", () => {
    for (let i = 0; i < 16; i++) {
      for (let t = 0; t < 30; t += 0.05) {
        const v = barScale(i, t);
        expect(v).toBeGreaterThanOrEqual(0.08);
        expect(v).toBeLessThanOrEqual(1);
      }
    }
  });

  it("bars differ from each other at the same moment", () => {
    const row = Array.from({ length: 16 }, (_, i) => barScale(i, 1.234));
    expect(new Set(row.map((v) => v.toFixed(3))).size).toBeGreaterThan(8);
  });

  it("writes three decimals", () => {
    expect(barTransform(0.4)).toBe("scaleY(0.400)");
    expect(barTransform(0.12345)).toBe("scaleY(0.123)");
  });
});
