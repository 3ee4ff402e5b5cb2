import { describe, expect, it } from "vitest";
import type { Injection } from "../../bindings";
import { injectionSubline, typingSteps } from "./injections";

const rule = (id: string, enabled: boolean): Injection => ({ id, keyword: id, expansion: `texto ${id}`, enabled });

describe("injectionSubline", () => {
  it.each([
    ["two rules, one enabled", [rule("a", true), rule("b", false)], "2 reglas · 1 activa"],
    ["one enabled rule", [rule("a", true)], "1 regla · 1 activa"],
    ["one disabled rule", [rule("a", false)], "1 regla · 0 activas"],
    ["three enabled", [rule("a", true), rule("b", true), rule("c", true)], "3 reglas · 3 activas"],
  ])("%s: %s", (_name, rules, want) => {
    expect(injectionSubline(rules)).toBe(want);
  });
});

describe("typingSteps", () => {
  it.each([
    ["plain text, one step per character", "hola", ["h", "o", "l", "a"]],
    ["an emoji is one step", "a😀b", ["a", "😀", "b"]],
    ["line breaks and spaces are steps too", "a\n  b", ["a", "\n", " ", " ", "b"]],
    ["empty text, no steps", "", []],
  ])("%s", (_name, text, want) => {
    const steps = typingSteps(text);
    expect(steps).toEqual(want);
    // Every prefix the typing can show is well formed.
    for (let i = 0; i <= steps.length; i += 1) expect(/\p{Cs}/u.test(steps.slice(0, i).join(""))).toBe(false);
  });
});
