import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  LAB_CHANGED_EVENT,
  NAME_CHANGED_EVENT,
  STORAGE_KEYS,
  readLabFlag,
  readProfileName,
  readStored,
  removeStored,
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
    expect(events.seen).toEqual([]);
    events.stop();
  });
});
