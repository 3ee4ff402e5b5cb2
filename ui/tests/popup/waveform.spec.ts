// The Waveform component alone in the page harness: its layout in Chromium, and that its ticks
// write into the elements on the page clock.
import { expect, it } from "vitest";
import { mountComponent } from "../harness";

const layout = () =>
  Array.from(document.querySelectorAll<HTMLElement>("#harness-root span, [data-harness-root] span, body span")).map((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height, transform: el.style.transform, opacity: el.style.opacity };
  });

it("spreads the bars across the box with equal gaps and scales them on each tick", async () => {
  // Paused: a loaded machine could otherwise run a tick before the first look.
  const { page } = await mountComponent(
    "components/Waveform",
    { width: 66, height: 13, count: 14, color: "red" },
    { styles: "popup", pauseClock: true },
  );
  const before = await page.evaluate(layout);
  expect(before).toHaveLength(14);
  const lefts = before.map((b) => b.x - before[0].x);
  const gaps = lefts.slice(1).map((x, i) => x - lefts[i]);
  expect(lefts.at(-1)).toBeCloseTo(64, 3);
  for (const gap of gaps) expect(gap).toBeCloseTo(64 / 13, 1); // layout snaps to 1/64 px
  expect(before.every((b) => b.transform === "scaleY(0.05)")).toBe(true);
  await page.clock.runFor(45);
  const after = await page.evaluate(layout);
  // Silent bars stand between minScale and the idle amplitude.
  for (const bar of after) {
    const scale = Number(/^scaleY\(([\d.]+)\)$/.exec(bar.transform)?.[1]);
    expect(scale).toBeGreaterThanOrEqual(0.12);
    expect(scale).toBeLessThanOrEqual(0.26);
  }
});

it("draws a grid of dots of 0.62 of the smaller cell side, at opacity 0.1 before the first tick", async () => {
  const { page } = await mountComponent(
    "components/Waveform",
    { width: 66, height: 13, count: 16, dots: true, rows: 4, color: "red" },
    { styles: "popup", pauseClock: true },
  );
  const dots = await page.evaluate(layout);
  expect(dots).toHaveLength(64);
  for (const dot of dots) {
    expect(dot.w).toBeCloseTo(Math.min(66 / 16, 13 / 4) * 0.62, 1);
    expect(dot.opacity).toBe("0.1");
  }
  // Cell row x count + column: the first dot of the second row sits under the first one.
  expect(dots[16].x).toBeCloseTo(dots[0].x, 3);
  expect(dots[16].y).toBeGreaterThan(dots[0].y);
});
