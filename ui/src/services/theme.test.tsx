import { renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Theme } from "../bindings";
import { STORAGE_KEYS } from "./storage";
import { useTheme } from "./theme";

/** A system colour-scheme preference the test can flip. */
function fakeSystemScheme(prefersDark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return prefersDark;
    },
    addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
  };
  vi.spyOn(window, "matchMedia").mockImplementation(() => query as unknown as MediaQueryList);
  return {
    listeners,
    flip(dark: boolean) {
      prefersDark = dark;
      listeners.forEach((listener) => listener());
    },
  };
}

const themeAttribute = () => document.documentElement.getAttribute("data-theme");

beforeEach(() => {
  localStorage.clear();
  document.documentElement.setAttribute("data-theme", "light");
});
afterEach(() => vi.restoreAllMocks());

describe("useTheme", () => {
  it.each([
    ["no theme changes nothing", null, "dark", "dark", null],
    ["undefined changes nothing", undefined, "dark", "dark", null],
    ["dark", "dark", "light", "dark", "dark"],
    ["light", "light", "dark", "light", "light"],
  ] as [string, Theme | null | undefined, string, string, string | null][])("%s", (_name, theme, start, want, stored) => {
    document.documentElement.setAttribute("data-theme", start);
    fakeSystemScheme(true);
    renderHook(() => useTheme(theme));
    expect(themeAttribute()).toBe(want);
    expect(localStorage.getItem(STORAGE_KEYS.theme)).toBe(stored);
  });

  it("system follows the preference until the theme changes", () => {
    const system = fakeSystemScheme(true);
    const { rerender } = renderHook(({ theme }) => useTheme(theme), { initialProps: { theme: "system" as Theme } });
    expect(themeAttribute()).toBe("dark");
    expect(localStorage.getItem(STORAGE_KEYS.theme)).toBe("system");
    system.flip(false);
    expect(themeAttribute()).toBe("light");
    rerender({ theme: "dark" });
    expect(system.listeners.size).toBe(0);
    system.flip(false);
    expect(themeAttribute()).toBe("dark");
  });

  it("system stops following when the hook unmounts", () => {
    const system = fakeSystemScheme(false);
    const { unmount } = renderHook(() => useTheme("system"));
    expect(themeAttribute()).toBe("light");
    unmount();
    expect(system.listeners.size).toBe(0);
  });

  it("a storage that fails still lets the theme apply", () => {
    vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    renderHook(() => useTheme("dark"));
    expect(themeAttribute()).toBe("dark");
  });
});
