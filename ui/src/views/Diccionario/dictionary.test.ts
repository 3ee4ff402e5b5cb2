import { describe, expect, it } from "vitest";
import type { DictionaryEntry } from "../../bindings";
import { dictionarySubline, initialLetter, letterGroups, originLabel, originTooltip, vitalityWord } from "./dictionary";

const entry = (form: string, origin = "user", vitalidad = 2, id = form): DictionaryEntry => ({ id, form, nota: null, origin, vitalidad });

describe("initialLetter", () => {
  it.each([
    ["plain upper case", "Zoom", "Z"],
    ["lower case is upper-cased", "api", "A"],
    ["acute accent", "Ávila", "A"],
    ["lower-case accent", "árbol", "A"],
    ["tilde", "Ñandú", "N"],
    ["lower-case tilde", "ñu", "N"],
    ["cedilla", "çedilla", "C"],
    ["dieresis", "Über", "U"],
    ["leading spaces are trimmed", "   beta", "B"],
    ["a digit", "3D", "#"],
    ["a symbol", "@usuario", "#"],
    ["another script", "Ωmega", "#"],
    ["Cyrillic that looks Latin", "Арі", "#"],
    ["an emoji is one whole character", "😀 cara", "#"],
    ["an empty form", "", "#"],
    ["only spaces", "   ", "#"],
    ["sharp s upper-cases to S", "ßtraße", "S"],
  ])("%s: %s gives %s", (_name, form, want) => {
    expect(initialLetter(form)).toBe(want);
  });
});

describe("letterGroups", () => {
  const shape = (entries: DictionaryEntry[]) => letterGroups(entries).map((g) => [g.letter, g.entries.map((e) => e.form)]);

  it.each([
    ["runs of one initial", ["Ávila", "api", "Ñandú", "3D", "Zoom"], [["A", ["Ávila", "api"]], ["N", ["Ñandú"]], ["#", ["3D"]], ["Z", ["Zoom"]]]],
    ["a letter that comes back opens a second group", ["Beta", "Alfa", "Bravo"], [["B", ["Beta"]], ["A", ["Alfa"]], ["B", ["Bravo"]]]],
    ["the service's order is kept, never sorted", ["zeta", "alfa", "Zulu"], [["Z", ["zeta"]], ["A", ["alfa"]], ["Z", ["Zulu"]]]],
    ["non-letters in a row share one # group", ["1º", "@x", "42"], [["#", ["1º", "@x", "42"]]]],
    ["no entries, no groups", [], []],
  ])("%s", (_name, forms, want) => {
    expect(shape(forms.map((f) => entry(f)))).toEqual(want);
  });
});

describe("letterGroups' keys", () => {
  const keys = (forms: string[]) => letterGroups(forms.map((f) => entry(f))).map((g) => g.key);

  // A group's key is its letter and how many groups of that letter came before it: a group that
  // comes or goes (its only entry deleted, or back after a refused delete) changes no other key.
  it.each([
    ["one group per letter", ["Ana", "Beto", "Carla"], ["A", "B", "C"]],
    ["the middle group gone", ["Ana", "Carla"], ["A", "C"]],
    ["the first group gone", ["Beto", "Carla"], ["B", "C"]],
    ["a letter that comes back", ["Beta", "Alfa", "Bravo", "Zoom", "Brisa"], ["B", "A", "B 2", "Z", "B 3"]],
    ["a second group of a letter that merges with the first", ["Beta", "Bravo", "Zoom", "Brisa"], ["B", "Z", "B 2"]],
    ["non-letters", ["3D", "Ana", "@x"], ["#", "A", "# 2"]],
  ])("%s", (_name, forms, want) => {
    expect(keys(forms)).toEqual(want);
  });
});

describe("vitalityWord", () => {
  it.each([
    [0, "Reciente"],
    [1, "Reciente"],
    [2, "Reciente"],
    [3, "Asentándose"],
    [4, "Asentándose"],
    [5, "Consolidada"],
    [6, "Consolidada"],
  ])("%i is %s", (v, want) => {
    expect(vitalityWord(v)).toBe(want);
  });
});

describe("badges", () => {
  it.each([
    ["user", "A mano"],
    ["distiller", "Del dictado"],
    ["sector", "Del dictado"],
  ])("origin %s reads %s", (origin, want) => {
    expect(originLabel(entry("x", origin))).toBe(want);
  });

  it("explains a learned entry's vitality in lower case, and a user entry's permanence", () => {
    expect(originTooltip(entry("x", "distiller", 4))).toBe(
      "Velno la aprendió con tu uso. Vitalidad 4 de 6 (asentándose): sube cada vez que la usas al dictar y se desvanece si dejas de usarla.",
    );
    expect(originTooltip(entry("x", "user", 6))).toBe("La añadiste tú. Es permanente: forma parte de tu diccionario y no caduca.");
  });
});

describe("dictionarySubline", () => {
  it.each([
    ["one learned entry", [entry("a", "distiller")], "1 entrada"],
    ["three entries, one the user's", [entry("a", "user"), entry("b", "distiller"), entry("c", "sector")], "3 entradas · 1 tuya"],
    ["two of the user's", [entry("a"), entry("b")], "2 entradas · 2 tuyas"],
    ["no user entries: no second part", [entry("a", "sector"), entry("b", "distiller")], "2 entradas"],
  ])("%s: %s", (_name, entries, want) => {
    expect(dictionarySubline(entries)).toBe(want);
  });
});
