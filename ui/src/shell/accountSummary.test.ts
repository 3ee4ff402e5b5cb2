import { describe, expect, it } from "vitest";
import { accountSummary, avatarLetter, type AccountSummary } from "./accountSummary";

describe("accountSummary", () => {
  it.each<[string, boolean | null, string | null, string | null, AccountSummary | null]>([
    ["signed out", false, "ana@x.es", "Ana", null],
    ["session still unknown", null, null, null, null],
    ["the stored name wins over the e-mail", true, "maria.luz@x.es", "Lucía", { name: "Lucía", email: "maria.luz@x.es" }],
    ["no stored name: the e-mail's local part, first letter upper-cased", true, "maria.luz@x.es", null, { name: "Maria.luz", email: "maria.luz@x.es" }],
    ["an empty stored name counts as none", true, "ñandu@x.es", "", { name: "Ñandu", email: "ñandu@x.es" }],
    ["only the part before the first at sign", true, "a@b@c", null, { name: "A", email: "a@b@c" }],
    ["no e-mail and no name", true, null, null, { name: "Tu cuenta", email: null }],
    ["an e-mail with nothing before the at sign gives an empty name", true, "@x.es", null, { name: "", email: "@x.es" }],
  ])("%s", (_name, signedIn, email, stored, want) => {
    expect(accountSummary(signedIn, email, stored)).toEqual(want);
  });
});

describe("avatarLetter", () => {
  it.each([
    ["lucía", "L"],
    ["", "·"],
    ["ñ", "Ñ"],
    ["😀x", "😀"],
  ])("%j gives %j", (name, want) => {
    expect(avatarLetter(name)).toBe(want);
  });
});
