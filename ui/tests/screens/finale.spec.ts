// The finale after the onboarding, mounted alone: each variant's stages and timings on the page
// clock, the confetti on its own full-window canvas within the page policy, the end callback
// backed by a timer when no transition runs, and nothing after an unmount.
import { describe, expect, it } from "vitest";
import { fn, mountComponent } from "../harness";

const MODULE = "views/Onboarding/OnboardingFinale";

async function mountFinale(variant: string, options: { reducedMotion?: "reduce" | "no-preference"; noTransitions?: boolean } = {}) {
  // The harness starts on a component without timers; the finale mounts once the clock stands still.
  const m = await mountComponent("views/Onboarding/KeyCaps", { chord: "Ctrl+Space" }, {
    reducedMotion: options.reducedMotion ?? "no-preference",
  });
  if (options.noTransitions) {
    // As a web view that runs no transition at all: no transitionend ever comes.
    await m.page.addStyleTag({ content: ".finale-layer { transition: none !important; }" });
  }
  const start = await m.page.evaluate(() => Date.now());
  await m.page.clock.pauseAt(start + 1000);
  await m.page.evaluate(
    ([module, props]) => (window as any).__harness.mount(module, null, props, true),
    [MODULE, { variant, onEnd: fn("onEnd") }] as const,
  );
  const page = m.page;
  return {
    ...m,
    ends: async () => (await m.calls("onEnd")).length,
    stage: () => page.locator(".finale-layer").getAttribute("data-stage"),
    canvases: () =>
      page.locator("canvas.confetti-canvas").evaluateAll((list) =>
        list.map((c) => {
          const canvas = c as HTMLCanvasElement;
          const style = getComputedStyle(canvas);
          const pixels = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
          let painted = 0;
          for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) painted++;
          return { zIndex: style.zIndex, position: style.position, width: canvas.width, events: style.pointerEvents, painted };
        }),
      ),
  };
}

describe("OnboardingFinale", () => {
  it("'directo' draws nothing, fires the confetti and ends 80 ms later", async () => {
    const f = await mountFinale("directo");
    expect(await f.page.locator(".finale-layer").count()).toBe(0);
    await f.page.clock.runFor(79);
    expect(await f.ends()).toBe(0);
    await f.page.clock.runFor(1);
    expect(await f.ends()).toBe(1);
    await f.page.clock.runFor(100);
    const [canvas] = await f.canvases();
    expect(canvas).toMatchObject({ zIndex: "2000", position: "fixed", width: 980, events: "none" });
    expect(canvas.painted).toBeGreaterThan(0);
  });

  it("'marca' shows the word, then at 1,300 ms the confetti and the fade, and ends with the fade", async () => {
    const f = await mountFinale("marca");
    expect(await f.page.locator(".finale-word").textContent()).toBe("Velno.");
    const layer = await f.page.locator(".finale-layer").evaluate((el) => [getComputedStyle(el).zIndex, getComputedStyle(el).position]);
    expect(layer).toEqual(["300", "fixed"]);
    await f.page.clock.runFor(1299);
    expect(await f.canvases()).toEqual([]);
    expect(await f.stage()).toBe("word");
    await f.page.clock.runFor(1);
    expect(await f.stage()).toBe("fading");
    expect(await f.canvases()).toHaveLength(1);
    // The transition (real time) ends the show; the backing timer then adds nothing.
    await expect.poll(() => f.ends()).toBe(1);
    await f.page.clock.runFor(1000);
    expect(await f.ends()).toBe(1);
  });

  it("'ondas' shows the waves, the word at 1,300 ms and the confetti at 2,500 ms", async () => {
    const f = await mountFinale("ondas", { noTransitions: true });
    expect(await f.stage()).toBe("waves");
    expect(await f.page.locator(".finale-layer [aria-hidden=true] > span").count()).toBe(16);
    await f.page.clock.runFor(1300);
    expect(await f.stage()).toBe("word");
    await f.page.clock.runFor(1199);
    expect(await f.canvases()).toEqual([]);
    await f.page.clock.runFor(1);
    expect(await f.stage()).toBe("fading");
    expect(await f.canvases()).toHaveLength(1);
    await f.page.clock.runFor(499);
    expect(await f.ends()).toBe(0);
    await f.page.clock.runFor(1);
    expect(await f.ends()).toBe(1);
  });

  it.each(["marca", "sepia"])("'%s' ends by its timer when no transition runs", async (variant) => {
    const f = await mountFinale(variant, { noTransitions: true });
    expect(await f.page.locator(".finale-word").count()).toBe(1);
    await f.page.clock.runFor(1300 + 499);
    expect(await f.ends()).toBe(0);
    await f.page.clock.runFor(1);
    expect(await f.ends()).toBe(1);
  });

  it("fires the confetti under reduced motion too", async () => {
    const f = await mountFinale("directo", { reducedMotion: "reduce" });
    await f.page.clock.runFor(100);
    const [canvas] = await f.canvases();
    expect(canvas.painted).toBeGreaterThan(0);
  });

  it("cancels its timers on unmount and never ends after it", async () => {
    const f = await mountFinale("marca", { noTransitions: true });
    await f.page.clock.runFor(500);
    await f.page.evaluate(() => (window as any).__harness.unmount());
    await f.page.clock.runFor(5000);
    expect(await f.ends()).toBe(0);
    expect(await f.canvases()).toEqual([]);
  });
});
