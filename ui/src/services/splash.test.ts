import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { hideSplash } from "./splash";

function addSplash(): HTMLElement {
  const splash = document.createElement("div");
  splash.id = "splash";
  splash.className = "velno-splash";
  document.body.append(splash);
  return splash;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  document.getElementById("splash")?.remove();
  vi.useRealTimers();
});

describe("hideSplash", () => {
  it("fades the splash and removes it 320 ms later", () => {
    const splash = addSplash();
    hideSplash();
    expect(splash.classList.contains("is-hiding")).toBe(true);
    vi.advanceTimersByTime(319);
    expect(splash.isConnected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(splash.isConnected).toBe(false);
  });

  it("a second call during the fade starts nothing new", () => {
    addSplash();
    hideSplash();
    vi.advanceTimersByTime(200);
    hideSplash();
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(120);
    expect(document.getElementById("splash")).toBeNull();
  });

  it("does nothing when there is no splash", () => {
    expect(() => hideSplash()).not.toThrow();
    expect(vi.getTimerCount()).toBe(0);
  });
});
