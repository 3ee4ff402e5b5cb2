// The page's tooltips in the built main page: shown after a hover, gone as soon as their element
// is clicked, removed, hidden or covered, and not back until the pointer leaves and returns.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { box, openPage, pauseClock, screenshot } from "../browser";
import { before, item, page as historyPage, recording, signedInShell } from "./historyFixtures";

const NOW = new Date("2026-03-02T10:00:00+01:00");
const DELAY_MS = 500;
const SETTINGS = {
  version: 1,
  hotkey: "Ctrl+Space",
  input_device: null,
  language: "es",
  autostart: false,
  theme: "light",
  delete_audio_after_send: false,
  audio_retention_days: null,
};

async function openShell(answers: Record<string, unknown> = {}) {
  const opened = await openPage("/index.html", {
    clock: NOW,
    host: {
      answers: {
        ...signedInShell,
        get_settings: { value: SETTINGS },
        update_settings: { value: SETTINGS },
        set_hotkey_paused: { value: false },
        history_list: { value: historyPage([item("a", before(NOW, 90))]) },
        list_recording_dates: { value: [] },
        ...answers,
      } as never,
    },
  });
  await opened.page.waitForSelector('[data-screen="shell"]');
  await pauseClock(opened.page);
  return opened;
}

const button = (p: Page, name: string) => p.getByRole("button", { name, exact: true });
const tooltips = (p: Page) => p.getByRole("tooltip");
const tooltipTexts = (p: Page) => tooltips(p).allTextContents();

/** Hovers the button and waits out the delay; answers the tooltip's text once it shows. */
async function hoverUntilShown(p: Page, name: string): Promise<string[]> {
  await button(p, name).hover();
  await p.clock.runFor(DELAY_MS - 10);
  expect(await tooltips(p).count()).toBe(0);
  await p.clock.runFor(10);
  await expect.poll(() => tooltips(p).count()).toBe(1);
  return tooltipTexts(p);
}

/** After a change, more time passes and no tooltip shows while the pointer stays where it is. */
async function staysGone(p: Page): Promise<void> {
  await expect.poll(() => tooltips(p).count()).toBe(0);
  await p.clock.runFor(3 * DELAY_MS);
  expect(await tooltips(p).count()).toBe(0);
}

describe("tooltips", () => {
  it("show after the delay, under their element, and leave with the pointer", async () => {
    const { page: p } = await openShell();
    expect(await hoverUntilShown(p, "Cerrar menú")).toEqual(["Cerrar menú"]);
    const [tip, anchor] = [await box(tooltips(p)), await box(button(p, "Cerrar menú"))];
    expect(Math.abs(tip.y - (anchor.y + anchor.height + 6))).toBeLessThanOrEqual(1);
    expect(tip.x).toBeGreaterThanOrEqual(4);
    await screenshot(p, "tooltip-shown");
    await p.mouse.move(600, 400);
    await expect.poll(() => tooltips(p).count()).toBe(0);
    // The native title tooltip is not used: it would stay behind as the issue saw it.
    expect(await p.locator("[title]").count()).toBe(0);
  });

  it("'Ajustes' goes when the click opens the overlay over it", async () => {
    const { page: p } = await openShell();
    expect(await hoverUntilShown(p, "Ajustes")).toEqual(["Ajustes"]);
    await button(p, "Ajustes").click();
    await expect.poll(() => p.getByRole("dialog").count()).toBe(1);
    await staysGone(p);
    await screenshot(p, "tooltip-settings-open");
  });

  it("'Cerrar' of the overlay goes when the overlay closes", async () => {
    const { page: p } = await openShell();
    await button(p, "Ajustes").click();
    await expect.poll(() => p.getByRole("dialog").count()).toBe(1);
    expect(await hoverUntilShown(p, "Cerrar ajustes")).toEqual(["Cerrar"]);
    await button(p, "Cerrar ajustes").click();
    await expect.poll(() => p.getByRole("dialog").count()).toBe(0);
    await staysGone(p);
  });

  it("'Cerrar menú' goes on the click and the new label shows only after the pointer came back", async () => {
    const { page: p } = await openShell();
    await hoverUntilShown(p, "Cerrar menú");
    await button(p, "Cerrar menú").click();
    await expect.poll(() => button(p, "Abrir menú").count()).toBe(1);
    await staysGone(p);
    await p.mouse.move(600, 400);
    expect(await hoverUntilShown(p, "Abrir menú")).toEqual(["Abrir menú"]);
  });

  it("a removed, hidden or covered element takes its tooltip away without a click", async () => {
    const { page: p } = await openShell();
    // An element of the page's own kind, added and removed by the test alone.
    await p.evaluate(() => {
      const extra = document.createElement("button");
      extra.setAttribute("aria-label", "Extra");
      extra.setAttribute("data-tooltip", "Extra");
      extra.style.cssText = "position:fixed;left:400px;top:300px;width:40px;height:40px;z-index:45";
      document.body.append(extra);
    });
    expect(await hoverUntilShown(p, "Extra")).toEqual(["Extra"]);
    await button(p, "Extra").evaluate((el) => el.remove());
    await staysGone(p);

    await hoverUntilShown(p, "Ayuda");
    await button(p, "Ayuda").evaluate((el) => el.setAttribute("hidden", ""));
    await staysGone(p);
    await button(p, "Ayuda").evaluate((el) => el.removeAttribute("hidden"));

    await hoverUntilShown(p, "Ajustes");
    // Something drawn over the element under a still pointer.
    await p.evaluate(() => {
      const cover = document.createElement("div");
      cover.id = "cover";
      cover.style.cssText = "position:fixed;inset:0;z-index:50";
      document.body.append(cover);
    });
    await staysGone(p);
  });
});

describe("'Reintentar' of a failed recording", () => {
  const failed = recording("f", before(NOW, 95), "failed", { last_error: "boom" });

  async function openHistory(host: Record<string, unknown> = {}) {
    const opened = await openShell({
      list_recording_dates: { value: ["2026-03-02"] },
      list_recordings_for_date: { value: [failed] },
      ...host,
    });
    await button(opened.page, "Historial").first().click();
    await expect.poll(() => opened.page.locator('.history-row[data-uuid="f"]').count()).toBe(1);
    return opened;
  }
  const retry = (p: Page) => p.locator('.history-row[data-uuid="f"]').getByRole("button", { name: "Reintentar" });

  async function hoverRetry(p: Page) {
    await retry(p).hover();
    await p.clock.runFor(DELAY_MS);
    await expect.poll(() => tooltipTexts(p)).toEqual(["Reintentar"]);
  }

  it("goes on the click and stays gone while the row waits and leaves", async () => {
    const { page: p, host: h } = await openHistory({ retry_transcription: { held: true } });
    await hoverRetry(p);
    await retry(p).click();
    await staysGone(p);
    await h.release("retry_transcription", {
      value: { text: "nuevo texto", original_text: null, provider: "p", model: "m", latency_ms: 10 },
    });
    await expect.poll(() => retry(p).count()).toBe(0);
    await staysGone(p);
  });
});
