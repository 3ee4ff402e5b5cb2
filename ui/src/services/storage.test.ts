import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  LAB_CHANGED_EVENT,
  NAME_CHANGED_EVENT,
  STORAGE_KEYS,
  readLabFlag,
  readProfileName,
  readStored,
  removeStored,
  switchPageAccount,
  writeLabFlag,
  writeProfileName,
  writeStored,
} from "./storage";

function countEvents() {
  const seen: string[] = [];
  const record = (event: Event) => seen.push(event.type);
  window.addEventListener(LAB_CHANGED_EVENT, record);
  window.addEventListener(NAME_CHANGED_EVENT, record);
  return {
    seen,
    stop() {
      window.removeEventListener(LAB_CHANGED_EVENT, record);
      window.removeEventListener(NAME_CHANGED_EVENT, record);
    },
  };
}

beforeEach(() => localStorage.clear());

describe("with a working storage", () => {
  it.each([
    ["1", true],
    ["true", false],
    ["0", false],
    [" 1", false],
    [null, false],
  ])("a lab flag stored as %j reads %s", (stored, want) => {
    if (stored !== null) localStorage.setItem(STORAGE_KEYS.labComentarios, stored);
    expect(readLabFlag("comentarios")).toBe(want);
  });

  it.each([
    ["comentarios", STORAGE_KEYS.labComentarios],
    ["notas-corrector", STORAGE_KEYS.labNotasCorrector],
  ] as const)("the %s flag stores 1, removes the key when off, and announces each write", (flag, key) => {
    const events = countEvents();
    writeLabFlag(flag, true);
    expect(localStorage.getItem(key)).toBe("1");
    writeLabFlag(flag, false);
    expect(localStorage.getItem(key)).toBeNull();
    expect(events.seen).toEqual([LAB_CHANGED_EVENT, LAB_CHANGED_EVENT]);
    events.stop();
  });

  it.each([
    ["  Ana  ", "Ana"],
    ["Luis", "Luis"],
    ["   ", null],
    ["", null],
  ])("the profile name %j is stored as %j", (name, want) => {
    localStorage.setItem(STORAGE_KEYS.profileName, "Previo");
    const events = countEvents();
    writeProfileName(name);
    expect(localStorage.getItem(STORAGE_KEYS.profileName)).toBe(want);
    expect(readProfileName()).toBe(want ?? "");
    expect(events.seen).toEqual([NAME_CHANGED_EVENT]);
    events.stop();
  });
});

describe("switching the page to another account", () => {
  it("puts the leaving account's name and switches aside, and announces only a change", () => {
    switchPageAccount("marta@example.es", true);
    writeProfileName("Marta");
    writeLabFlag("notas-corrector", true);
    const events = countEvents();
    switchPageAccount(" MARTA@example.es ", false);
    expect(events.seen).toEqual([]);
    switchPageAccount("lucia@example.es", false);
    expect([readProfileName(), readLabFlag("notas-corrector")]).toEqual(["", false]);
    expect(events.seen).toEqual([NAME_CHANGED_EVENT, LAB_CHANGED_EVENT]);
    // An account with nothing of its own leaves nothing aside.
    switchPageAccount("marta@example.es", false);
    expect([readProfileName(), readLabFlag("notas-corrector")]).toEqual(["Marta", true]);
    expect(localStorage.getItem(STORAGE_KEYS.otherAccounts)).toBeNull();
    events.stop();
  });

  it.each([
    ["an unreadable entry", "{nope"],
    ["an entry that is no object", "[1,2]"],
    ["an entry with members of the wrong type", '{"ana@example.es":{"name":42,"lab":"comentarios"}}'],
  ])("%s of other accounts gives no name and no switch", (_name, stored) => {
    localStorage.setItem(STORAGE_KEYS.otherAccounts, stored);
    switchPageAccount("ana@example.es", false);
    expect([readProfileName(), readLabFlag("comentarios")]).toEqual(["", false]);
  });
});

describe("over a storage that fails", () => {
  const failing = {
    getItem: () => {
      throw new DOMException("denied", "SecurityError");
    },
    setItem: () => {
      throw new DOMException("full", "QuotaExceededError");
    },
    removeItem: () => {
      throw new DOMException("denied", "SecurityError");
    },
  };
  const variants: [string, PropertyDescriptor][] = [
    ["whose methods throw", { get: () => failing }],
    ["whose very access throws", { get: () => { throw new DOMException("denied", "SecurityError"); } }],
    ["that is missing", { get: () => null }],
  ];

  afterEach(() => vi.restoreAllMocks());

  it.each(variants)("a storage %s reads defaults and writes nothing, announcing nothing", (_name, descriptor) => {
    vi.spyOn(window, "localStorage", "get").mockImplementation(descriptor.get as () => Storage);
    const events = countEvents();
    expect(readStored(STORAGE_KEYS.theme)).toBeNull();
    expect(readLabFlag("comentarios")).toBe(false);
    expect(readProfileName()).toBe("");
    expect(writeStored(STORAGE_KEYS.theme, "dark")).toBe(false);
    expect(removeStored(STORAGE_KEYS.theme)).toBe(false);
    expect(() => writeLabFlag("comentarios", true)).not.toThrow();
    expect(() => writeLabFlag("notas-corrector", false)).not.toThrow();
    expect(() => writeProfileName("Ana")).not.toThrow();
    expect(() => writeProfileName("")).not.toThrow();
    expect(() => switchPageAccount("ana@example.es", false)).not.toThrow();
    expect(events.seen).toEqual([]);
    events.stop();
  });
});
