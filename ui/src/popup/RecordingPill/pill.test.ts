import { describe, expect, it } from "vitest";
import { formatElapsed } from "./formatElapsed";
import { pillGeometry } from "./pillGeometry";
import { densityCells, processingStyle } from "./popupConfig";
import { popupThemes } from "./popupThemes";
import { readPopupTheme, type ThemeSources } from "./readPopupTheme";

describe("pillGeometry", () => {
  it.each([
    ["ninguno", false, 88],
    ["punto", false, 101],
    ["cardioide", false, 113],
    ["ninguno", true, 123],
    ["punto", true, 136],
    ["cardioide", true, 148],
    // Unknown indicators draw nothing but keep the gap; only the boolean true adds the time.
    ["estrella", false, 95],
    [undefined, false, 95],
    [5, true, 130],
    ["ninguno", "true", 88],
    ["ninguno", 1, 88],
  ])("indicator %j, time %j: %i px wide", (grabIndicador, grabTiempo, width) => {
    expect(pillGeometry({ grabIndicador, grabTiempo })).toEqual({ width, height: 26, radius: 8, material: "solido" });
  });
});

describe("configuration values", () => {
  it.each([
    ["baja", 4],
    ["media", 6],
    ["alta", 8],
    ["enorme", 6],
    [null, 6],
  ])("density %j has %i cells per side", (densidad, n) => {
    expect(densityCells(densidad)).toBe(n);
  });

  it.each([
    ["barra", "barra"],
    ["lazo", "lazo"],
    ["latido", "latido"],
    ["otro", "latido"],
    [7, "latido"],
  ])("processing style %j draws %s", (value, style) => {
    expect(processingStyle(value)).toBe(style);
  });
});

describe("formatElapsed", () => {
  it.each([
    [0, "0:00"],
    [999, "0:00"],
    [1000, "0:01"],
    [65_000, "1:05"],
    [599_999, "9:59"],
    [702_000, "11:42"],
    [6_000_000, "100:00"],
    [-5, "0:00"],
    [Number.NaN, "0:00"],
  ])("%f ms shows %s", (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });
});

describe("popupThemes", () => {
  it("has the same eleven properties in both themes, each an OKLCH colour", () => {
    const claro = Object.keys(popupThemes.claro);
    expect(claro).toHaveLength(11);
    expect(Object.keys(popupThemes.oscuro)).toEqual(claro);
    for (const theme of [popupThemes.claro, popupThemes.oscuro]) {
      for (const value of Object.values(theme)) expect(value).toMatch(/^oklch\(\d(\.\d+)? \d(\.\d+)? \d+\)$/);
    }
    expect(popupThemes.claro["--pop-critical"]).toBe("oklch(0.55 0.18 28)");
    expect(popupThemes.oscuro["--pop-hole-light"]).toBe("oklch(0.46 0.014 150)");
  });
});

describe("readPopupTheme", () => {
  const sources = (stored: string | null, dark: boolean, root: string | null): ThemeSources => ({
    stored: () => stored,
    prefersDark: () => dark,
    rootTheme: () => root,
  });
  it.each([
    ["dark", false, null, "oscuro"],
    ["light", true, "dark", "claro"],
    ["system", true, "light", "oscuro"],
    ["system", false, "dark", "claro"],
    [null, true, "dark", "oscuro"],
    [null, true, "light", "claro"],
    [null, true, null, "claro"],
    ["blue", true, "dark", "oscuro"],
    ["blue", true, "sepia", "claro"],
  ])("stored %j, system dark %j, data-theme %j: %s", (stored, dark, root, want) => {
    expect(readPopupTheme(sources(stored, dark, root))).toBe(want);
  });

  it("reads the page storage, and a storage that throws counts as no value", () => {
    localStorage.setItem("velno.theme", "dark");
    expect(readPopupTheme()).toBe("oscuro");
    const original = Object.getOwnPropertyDescriptor(window, "localStorage")!;
    Object.defineProperty(window, "localStorage", {
      configurable: true,
      get() {
        throw new DOMException("denied", "SecurityError");
      },
    });
    try {
      expect(readPopupTheme()).toBe("claro");
    } finally {
      Object.defineProperty(window, "localStorage", original);
      localStorage.removeItem("velno.theme");
    }
  });
});
