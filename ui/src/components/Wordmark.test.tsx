import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Wordmark } from "./Wordmark";
import { scriptDuration, typeScript } from "./wordmarkScript";

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame", "performance", "Date"],
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function mount(collapsed = false) {
  const commits = { count: 0 };
  const view = render(
    <Profiler id="wordmark" onRender={() => void commits.count++}>
      <Wordmark collapsed={collapsed} />
    </Profiler>,
  );
  const button = screen.getByRole("button", { name: "Velno" });
  return { commits, button, view };
}

const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe("Wordmark", () => {
  it("shows the word and its dot while idle", () => {
    const { button } = mount();
    expect(button.textContent).toBe("Velno.");
    expect(button.getAttribute("data-tooltip")).toBe("Velno");
    expect(button.dataset.phase).toBe("idle");
  });

  it("collapsed, shows the brand's first letter", () => {
    const { button } = mount(true);
    expect(button.textContent).toBe("V.");
  });

  it("plays type, waves, gap and reveal once per click, with one render per state", () => {
    const { commits, button } = mount();
    const base = commits.count;
    fireEvent.click(button);
    expect(button.dataset.phase).toBe("type");

    // Typing: the text follows the script; no render per step.
    const typed = () => button.querySelector(".wordmark-typing")?.firstElementChild?.textContent;
    let at = 0;
    for (const step of typeScript("Velno")) {
      advance(step.delay);
      at += step.delay;
      expect(typed()).toBe(step.text);
    }
    expect(at).toBe(scriptDuration(typeScript("Velno")));
    expect(commits.count - base).toBe(1);

    // Clicks while animating are ignored.
    fireEvent.click(button);
    advance(79);
    expect(button.dataset.phase).toBe("type");
    advance(1);
    expect(button.dataset.phase).toBe("waves");
    const bars = button.querySelectorAll<HTMLElement>(".wordmark-bar");
    expect(bars).toHaveLength(16);
    expect(bars[0].style.transform).toBe("scaleY(0.400)");
    const rendersAtWaves = commits.count;
    const seen = new Set<string>();
    for (let i = 0; i < 100; i++) {
      advance(16);
      seen.add(bars[3].style.transform);
    }
    expect(seen.size).toBeGreaterThan(20); // the bars move every frame...
    expect(commits.count).toBe(rendersAtWaves); // ...without React rendering
    for (const t of seen) expect(t).toMatch(/^scaleY\(\d\.\d{3}\)$/);

    advance(1700 - 1600);
    expect(button.querySelector(".wordmark-bars")?.classList.contains("is-leaving")).toBe(true);
    advance(110 + 40 - 1);
    expect(button.dataset.phase).toBe("waves");
    advance(1);
    expect(button.dataset.phase).toBe("gap");
    expect(button.textContent).toBe("");
    advance(90);
    expect(button.dataset.phase).toBe("reveal");
    expect(button.textContent).toBe("Velno.");
    advance(112 + 130 - 1);
    expect(button.dataset.phase).toBe("reveal");
    advance(1);
    expect(button.dataset.phase).toBe("idle");
    expect(commits.count - base).toBe(5);

    // Settled: a click replays the whole sequence.
    fireEvent.click(button);
    expect(button.dataset.phase).toBe("type");
  });

  it("collapsed, types the single letter and waves with 5 bars", () => {
    const { button } = mount(true);
    fireEvent.click(button);
    const typed = () => button.querySelector(".wordmark-typing")?.firstElementChild?.textContent;
    advance(200);
    expect(typed()).toBe("V");
    advance(360);
    expect(typed()).toBe("");
    advance(80);
    expect(button.dataset.phase).toBe("waves");
    expect(button.querySelectorAll(".wordmark-bar")).toHaveLength(5);
  });

  it("stops its timers and frames when unmounted mid-animation", () => {
    const { button, view } = mount();
    fireEvent.click(button);
    advance(5000);
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
