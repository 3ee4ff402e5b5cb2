// The built popup page in Chromium under the fake host: what it polls and when (at the pace of a
// dictation while something shows, on the native side's nudge and a slow safety poll at idle),
// what it draws in each state, the notices' life, the theme, failures, transparency and an hour
// of idle.
import { describe, expect, it } from "vitest";
import { box, pageServer } from "../browser";
import {
  callCount,
  callTimes,
  capture,
  drawn,
  errorNotice,
  IDLE_POLL_MS,
  LOAD_TIME,
  nudge,
  openPopup,
  probe,
  settleAnimations,
} from "./popupPage";

const every = (period: number, until: number, from = 0) =>
  Array.from({ length: Math.floor((until - from) / period) + 1 }, (_, i) => from + i * period);

describe("polling", () => {
  it("idle, asks once at load, then on every nudge and every minute, and sends the empty zones once", async () => {
    expect(IDLE_POLL_MS).toBe(60_000);
    const popup = await openPopup();
    await popup.page.clock.runFor(2 * IDLE_POLL_MS + 100);
    const changed = ["popup_get_config", "popup_get_notice", "recording_status", "popup_processing"];
    for (const cmd of changed) expect(await callTimes(popup, cmd), cmd).toEqual([0, IDLE_POLL_MS, 2 * IDLE_POLL_MS]);
    expect(await callTimes(popup, "popup_set_zones")).toEqual([0]);
    expect(await callTimes(popup, "popup_audio_level")).toEqual([]);

    await nudge(popup); // 100 ms after the second safety poll
    await popup.host.waitForCall("popup_processing", 4);
    for (const cmd of changed) {
      expect(await callTimes(popup, cmd), cmd).toEqual([0, IDLE_POLL_MS, 2 * IDLE_POLL_MS, 2 * IDLE_POLL_MS + 100]);
    }
    expect(await probe.liveTimers(popup.page)).toBe(1); // the safety poll alone
  });

  it("while a capture runs, runs the five timers at their rates, the level only during the capture", async () => {
    const popup = await openPopup({ answers: { recording_status: capture(0) } });
    await popup.page.clock.runFor(1000);
    // The status poll at load found the capture: from then on the dictation's pace.
    expect(await callTimes(popup, "popup_get_config")).toEqual(every(250, 1000));
    expect(await callTimes(popup, "popup_get_notice")).toEqual(every(250, 1000));
    expect(await callTimes(popup, "recording_status")).toEqual(every(120, 1000));
    expect(await callTimes(popup, "popup_processing")).toEqual(every(120, 1000));
    expect(await callTimes(popup, "popup_audio_level")).toEqual(every(60, 1000, 60));
    // Measured every 80 ms, sent only when they change: the empty list once.
    expect(await callTimes(popup, "popup_set_zones")).toEqual([0]);

    await popup.host.answer("recording_status", { value: null });
    await popup.page.clock.runFor(80); // 1080: the capture is gone; the pill closes for 340 ms
    await popup.page.clock.runFor(400);
    const levels = (await callTimes(popup, "popup_audio_level")).length;
    const statuses = (await callTimes(popup, "recording_status")).length;
    await popup.page.clock.runFor(IDLE_POLL_MS - 500);
    expect((await callTimes(popup, "popup_audio_level")).length).toBe(levels);
    expect((await callTimes(popup, "recording_status")).length).toBe(statuses);
    await popup.page.clock.runFor(500);
    expect((await callTimes(popup, "recording_status")).length).toBe(statuses + 1);
  });

  it("shows a capture, a processing flag and a notice of the idle native side as soon as it nudges", async () => {
    const popup = await openPopup();
    await popup.page.clock.runFor(500);
    await popup.host.answer("recording_status", capture(0));
    await nudge(popup);
    await popup.page.waitForFunction(() => document.querySelector(".pop-pill")?.getAttribute("data-clip") === "open");
    expect((await drawn(popup.page)).content).toBe("pill");
    expect(await callTimes(popup, "recording_status")).toEqual([0, 500]);

    await popup.host.answer("recording_status", { value: null });
    await popup.host.answer("popup_processing", { value: true });
    await nudge(popup);
    await popup.page.waitForFunction(() => document.querySelector(".pill-content") !== null &&
      document.querySelector(".pop-pill")?.getAttribute("data-clip") === "open");
    await popup.host.answer("popup_processing", { value: false });
    await popup.page.clock.runFor(120 + 340 + 1);
    expect(await drawn(popup.page)).toMatchObject({ clip: "closed", content: null });

    await popup.page.clock.runFor(200); // idle again, between two safety polls
    const notices = (await callTimes(popup, "popup_get_notice")).length;
    await popup.host.answer("popup_get_notice", { value: JSON.stringify({ kind: "aviso", title: "Listo" }) });
    await nudge(popup);
    await popup.page.waitForFunction(() => document.querySelector(".notice-card") !== null);
    expect((await drawn(popup.page)).card).toBe("ListoComprendido");
    expect((await callTimes(popup, "popup_get_notice")).length).toBe(notices + 1);
  });

  it("asks popup_processing only once recording_status has answered, and applies both in one step", async () => {
    const popup = await openPopup({ answers: { recording_status: { held: true }, popup_processing: { held: true } } });
    await popup.page.clock.runFor(360);
    await nudge(popup);
    // Nobody waits: two status calls are out, none answered, so no processing call yet.
    expect(await callTimes(popup, "recording_status")).toEqual([0, 360]);
    expect(await callTimes(popup, "popup_processing")).toEqual([]);
    await popup.host.release("recording_status", capture(1500));
    await popup.host.waitForCall("popup_processing", 1);
    // The capture answer alone draws nothing until its processing flag has come.
    expect((await drawn(popup.page)).clip).toBe("closed");
    await popup.host.release("popup_processing", { value: false });
    await popup.page.waitForFunction(() => document.querySelector(".pop-pill")?.getAttribute("data-clip") === "open");
    expect((await drawn(popup.page)).content).toBe("pill");
  });

  it("reports zones as they change, empty without a card, and only the card after its entrance", async () => {
    const popup = await openPopup({ answers: { recording_status: capture(3000) } });
    await popup.page.clock.runFor(400);
    const zones = async () => (await popup.host.calls("popup_set_zones")).map((c) => (c.args as { zones: number[] }).zones);
    expect(await zones()).toEqual([[]]);

    await popup.host.answer("popup_get_notice", { value: JSON.stringify({ kind: "aviso", title: "Aviso", subtitle: "Hola" }) });
    await popup.page.clock.runFor(100); // the notice poll at 500
    expect((await drawn(popup.page)).card).toContain("Aviso");
    // At the start of the entrance the card is transparent: left out.
    await popup.page.evaluate(() => document.getAnimations().forEach((a) => a.pause()));
    await popup.page.evaluate(() => document.getAnimations().forEach((a) => (a.currentTime = 0)));
    await popup.page.clock.runFor(80);
    expect((await zones()).at(-1)).toEqual([]);
    // Halfway, the rectangle follows the scaling.
    await popup.page.evaluate(() => document.getAnimations().forEach((a) => (a.currentTime = 70)));
    await popup.page.clock.runFor(80);
    const half = (await zones()).at(-1)!;
    expect(half).toHaveLength(4);
    expect(half[2]).toBeGreaterThan(189);
    expect(half[2]).toBeLessThan(209);
    await popup.page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
    await popup.page.clock.runFor(80);
    const [x, y, width, height] = (await zones()).at(-1)!;
    expect(width).toBeCloseTo(210, 3);
    expect(x).toBeCloseTo(15, 3);
    expect(y + height).toBeCloseTo(240 - 14, 3);
    // Unchanged, the rectangle is not sent again.
    const sent = (await zones()).length;
    await popup.page.clock.runFor(800);
    expect((await zones()).length).toBe(sent);
    // Closed, the card's rectangle goes: the empty list is sent once.
    await popup.page.getByRole("button", { name: "Comprendido" }).click();
    // The native side clears its text when told to; without this the next notice poll brings the
    // card back, and whether its zone is sent depends on how far its entrance ran in real time.
    await popup.host.answer("popup_get_notice", { value: "" });
    await popup.page.clock.runFor(80);
    await popup.page.waitForFunction(() => document.querySelector(".notice-card") === null);
    await popup.page.clock.runFor(400);
    expect((await drawn(popup.page)).card).toBeNull();
    expect((await zones()).slice(sent)).toEqual([[]]);
  });

  it("sends zones again after a failed send, also when they did not change", async () => {
    const popup = await openPopup({
      answers: { recording_status: capture(0) },
      queues: { popup_set_zones: [{ error: "broken" }] },
    });
    await popup.page.clock.runFor(80);
    expect(await callTimes(popup, "popup_set_zones")).toEqual([0, 80]);
    await popup.page.clock.runFor(400);
    expect(await callTimes(popup, "popup_set_zones")).toEqual([0, 80]);
  });

  it("swallows every failed command and shows nothing for them", async () => {
    const failing = { error: { kind: "io", message: "broken" } };
    const popup = await openPopup({
      answers: {
        popup_get_config: failing,
        recording_status: failing,
        popup_processing: { hostException: "gone" },
        popup_audio_level: failing,
        popup_get_notice: { hostException: "gone" },
        popup_set_zones: failing,
        popup_set_notice: failing,
      },
    });
    await popup.page.clock.runFor(IDLE_POLL_MS);
    await nudge(popup);
    expect(await drawn(popup.page)).toEqual({ clip: "closed", shaking: false, card: null, content: null });
    await popup.host.waitForCall("popup_processing", 3);
    expect((await callTimes(popup, "recording_status")).length).toBe(3);
    expect((await callTimes(popup, "popup_processing")).length).toBe(3);
    // A failed level keeps the bars as they were; a failed notice or config changes nothing.
    await popup.host.answer("recording_status", capture(0));
    await popup.host.answer("popup_processing", { value: false });
    await nudge(popup);
    await popup.page.clock.runFor(240);
    expect((await drawn(popup.page)).clip).toBe("open");
    expect(popup.trap.pageErrors).toEqual([]);
  });
});

describe("the pill", () => {
  it("draws an 88 x 26 pill of 14 ink bars at the bottom centre while recording", async () => {
    const popup = await openPopup({ answers: { recording_status: capture(0), popup_audio_level: { value: 0.4 } } });
    await popup.page.clock.runFor(500);
    await settleAnimations(popup.page);
    const look = await popup.page.evaluate(() => {
      const pill = document.querySelector<HTMLElement>(".pop-pill")!;
      const box = pill.getBoundingClientRect();
      const bars = Array.from(pill.querySelectorAll<HTMLElement>(".pill-content > div > span"));
      const root = getComputedStyle(document.querySelector(".bubble-root")!);
      return {
        box: [box.x, box.y, box.width, box.height],
        opacity: getComputedStyle(pill).opacity,
        bars: bars.length,
        barColour: getComputedStyle(bars[0]).backgroundColor,
        ink: root.getPropertyValue("--pop-ink").trim(),
        time: pill.querySelector(".pill-time"),
        indicator: pill.querySelector(".pill-dot, .pill-tile"),
        transforms: new Set(bars.map((b) => b.style.transform)).size,
      };
    });
    expect(look.box).toEqual([76, 240 - 14 - 26, 88, 26]);
    expect(look.opacity).toBe("1");
    expect(look.bars).toBe(14);
    expect(look.barColour).toBe("oklch(0.3 0.018 110)");
    expect(look.ink).toBe("oklch(0.3 0.018 110)");
    expect(look.time).toBeNull();
    expect(look.indicator).toBeNull();
    expect(look.transforms).toBeGreaterThan(1);
  });

  it.each([
    [{}, 88, null],
    [{ grabIndicador: "punto" }, 101, ".pill-dot"],
    [{ grabIndicador: "cardioide" }, 113, ".pill-tile"],
    [{ grabTiempo: true }, 123, ".pill-time"],
    [{ grabIndicador: "punto", grabTiempo: true }, 136, ".pill-dot"],
    [{ grabIndicador: "cardioide", grabTiempo: true, densidad: "alta" }, 148, ".pill-tile"],
    [{ grabIndicador: "otro" }, 95, null],
  ])("configuration %j: %i px wide, showing %s", async (config, width, part) => {
    const popup = await openPopup({
      answers: { recording_status: capture(0), popup_get_config: { value: JSON.stringify(config) } },
    });
    await popup.page.clock.runFor(300);
    await settleAnimations(popup.page);
    const seen = await popup.page.evaluate(
      (selector) => ({
        width: document.querySelector(".pop-pill")!.getBoundingClientRect().width,
        part: selector === null ? null : document.querySelectorAll(selector).length,
        cells: document.querySelectorAll(".pill-tile > div > span").length,
      }),
      part,
    );
    expect(seen.width).toBe(width);
    if (part !== null) expect(seen.part).toBe(1);
    if (part === ".pill-tile") expect(seen.cells).toBe((config as { densidad?: string }).densidad === "alta" ? 64 : 36);
  });

  it("shows the elapsed time as m:ss and keeps the last value while processing", async () => {
    const popup = await openPopup({
      answers: { recording_status: capture(0), popup_get_config: { value: '{"grabTiempo":true}' } },
    });
    const time = () => popup.page.locator(".pill-time").textContent();
    await popup.page.clock.runFor(120);
    expect(await time()).toBe("0:00");
    await popup.host.answer("recording_status", capture(702_000));
    await popup.page.clock.runFor(120);
    expect(await time()).toBe("11:42");
    await popup.host.answer("recording_status", { value: null });
    await popup.host.answer("popup_processing", { value: true });
    await popup.page.clock.runFor(120);
    expect(await time()).toBe("11:42");
  });

  it("draws halftone dots when fajasMin is halftone", async () => {
    const popup = await openPopup({
      answers: { recording_status: capture(0), popup_get_config: { value: '{"fajasMin":"halftone"}' } },
    });
    await popup.page.clock.runFor(300);
    expect(await popup.page.locator(".pill-content > div > span").count()).toBe(64);
  });

  it("contracts with the processing view for 340 ms when a capture ends without a transcription", async () => {
    const popup = await openPopup({ answers: { recording_status: capture(0) } });
    await popup.page.clock.runFor(240);
    await popup.host.answer("recording_status", { value: null });
    await popup.page.clock.runFor(120); // 360: the capture is gone
    expect(await drawn(popup.page)).toMatchObject({ clip: "closing", content: "pill" });
    await settleAnimations(popup.page); // the colour fades over 0.16 s
    const colour = await popup.page.evaluate(
      () => getComputedStyle(document.querySelector(".pill-content > div > span")!).backgroundColor,
    );
    expect(colour).toBe("oklch(0.5 0.072 128)"); // the accent: the processing view
    await popup.page.clock.runFor(339);
    expect((await drawn(popup.page)).clip).toBe("closing");
    await popup.page.clock.runFor(1);
    expect(await drawn(popup.page)).toMatchObject({ clip: "closed", content: null });
    await settleAnimations(popup.page);
    expect(await popup.page.evaluate(() => getComputedStyle(document.querySelector(".pop-pill")!).opacity)).toBe("0");
  });

  it.each([
    ["barra", "barra"],
    ["lazo", "lazo"],
    ["latido", "pill"],
    ["cualquiera", "pill"],
  ])("processing style %s draws %s while processing and closing", async (procEstilo, content) => {
    const popup = await openPopup({
      answers: {
        recording_status: capture(0),
        popup_get_config: { value: JSON.stringify({ procEstilo }) },
        popup_audio_level: { value: 0.5 },
      },
    });
    await popup.page.clock.runFor(240);
    await popup.page.evaluate(() => ((document.querySelector(".pill-content > div") as any).__seen = true));
    await popup.host.answer("recording_status", { value: null });
    await popup.host.answer("popup_processing", { value: true });
    await popup.page.clock.runFor(120);
    expect(await drawn(popup.page)).toMatchObject({ clip: "open", content });
    if (content === "pill") {
      // The same waveform element carries on, only slower and in the accent colour.
      expect(await popup.page.evaluate(() => (document.querySelector(".pill-content > div") as any).__seen)).toBe(true);
    }
    if (content === "barra") {
      const track = await box(popup.page.locator(".proc-bar-track"));
      expect([track.width, track.height]).toEqual([56, 4]);
    }
    if (content === "lazo") {
      const loop = await box(popup.page.locator(".proc-loop"));
      expect([loop.width, loop.height]).toEqual([42, 22]);
    }
    await popup.host.answer("popup_processing", { value: false });
    await popup.page.clock.runFor(120);
    expect(await drawn(popup.page)).toMatchObject({ clip: "closing", content });
  });

  it("does not commit for waveform ticks or unchanged polls", async () => {
    const popup = await openPopup({ answers: { recording_status: capture(4000), popup_audio_level: { value: 0.3 } } });
    await popup.page.clock.runFor(500);
    const before = await probe.commits(popup.page);
    expect(before).toBeGreaterThan(0);
    const transform = () => popup.page.evaluate(() => document.querySelector<HTMLElement>(".pill-content > div > span")!.style.transform);
    const first = await transform();
    await popup.page.clock.runFor(2000);
    expect(await transform()).not.toBe(first);
    expect(await probe.commits(popup.page)).toBe(before);
  });
});

describe("notices", () => {
  it("shakes red for 450 ms on an error, then shows the card whose ring closes it after segundos", async () => {
    const popup = await openPopup();
    await popup.page.clock.runFor(250);
    await popup.host.answer("popup_get_notice", { value: errorNotice() });
    await nudge(popup); // at 250
    await popup.page.waitForFunction(() => document.querySelector(".notice-shake") !== null);
    expect(await drawn(popup.page)).toMatchObject({ clip: "open", shaking: true, card: null });
    const shake = await popup.page.evaluate(() => {
      const view = document.querySelector<HTMLElement>(".notice-shake")!;
      const bars = view.querySelectorAll<HTMLElement>("span");
      return {
        animation: getComputedStyle(view).animationName,
        duration: getComputedStyle(view).animationDuration,
        bars: bars.length,
        colour: bars[0].style.background,
      };
    });
    expect(shake).toEqual({ animation: "notice-shake", duration: "0.4s", bars: 14, colour: "var(--pop-critical)" });
    await popup.page.clock.runFor(449);
    expect((await drawn(popup.page)).shaking).toBe(true);
    await popup.page.clock.runFor(1);
    const shown = await drawn(popup.page);
    expect(shown.card).toContain("Se nos ha ido el santo al cielo");
    expect(shown.card).toContain("No pudimos transcribir. Inténtalo de nuevo.");
    expect(shown.clip).toBeNull();
    expect(await popup.page.getByRole("button", { name: "Cerrar" }).count()).toBe(1);
    expect(await popup.page.evaluate(() => getComputedStyle(document.querySelector(".notice-ring")!).animationDuration)).toBe("5s");

    await popup.page.clock.runFor(4999);
    expect(await popup.host.calls("popup_set_notice")).toEqual([]);
    await popup.page.clock.runFor(1);
    // The native side clears its text when told to; the fake has to be told as well.
    await popup.host.answer("popup_get_notice", { value: "" });
    expect((await popup.host.calls("popup_set_notice")).map((c) => c.args)).toEqual([{ json: "" }]);
    expect((await popup.host.calls("popup_set_notice"))[0].at - LOAD_TIME).toBe(250 + 450 + 5000);
    await popup.page.clock.runFor(1000);
    expect(await drawn(popup.page)).toMatchObject({ shaking: false, card: null, clip: "closed" });
  });

  it.each([
    [10, 10_000],
    [0, 5_000],
    [-1, 5_000],
    ["10", 5_000],
    [1e9, 5_000],
  ])("segundos %j closes the card after %i ms", async (segundos, ms) => {
    const popup = await openPopup({ answers: { popup_get_notice: { value: errorNotice({ segundos }) } } });
    await popup.page.clock.runFor(450 + ms - 1);
    expect((await drawn(popup.page)).card).not.toBeNull();
    await popup.page.clock.runFor(1);
    expect((await popup.host.calls("popup_set_notice")).length).toBe(1);
    expect((await drawn(popup.page)).card).toBeNull();
  });

  it("closes on Cerrar, and the same notice arriving again shakes again", async () => {
    const popup = await openPopup({ answers: { popup_get_notice: { value: errorNotice() } } });
    await popup.page.clock.runFor(450);
    await popup.page.getByRole("button", { name: "Cerrar" }).click();
    expect(await drawn(popup.page)).toMatchObject({ card: null, shaking: false });
    expect((await popup.host.calls("popup_set_notice")).map((c) => c.args)).toEqual([{ json: "" }]);
    // The fake still holds the text, as the native side does when the clearing call failed; no
    // nudge comes then, and the idle page's safety poll finds it.
    await popup.page.clock.runFor(IDLE_POLL_MS);
    expect((await drawn(popup.page)).shaking).toBe(true);
  });

  it("shows an aviso at once, over a running capture, until Comprendido", async () => {
    const aviso = JSON.stringify({ kind: "aviso", title: "Listo", subtitle: "Ya puedes dictar" });
    const popup = await openPopup({ answers: { popup_get_notice: { value: aviso }, recording_status: capture(0) } });
    await popup.page.clock.runFor(60_000);
    expect(await drawn(popup.page)).toEqual({ clip: null, shaking: false, card: "ListoYa puedes dictarComprendido", content: null });
    await popup.page.getByRole("button", { name: "Comprendido" }).click();
    await popup.host.answer("popup_get_notice", { value: "" });
    await popup.page.clock.runFor(250);
    expect(await drawn(popup.page)).toMatchObject({ card: null, clip: "open", content: "pill" });
  });

  it("does not shake again when only the text of the same notice changes; a new one replaces the card", async () => {
    const popup = await openPopup({ answers: { popup_get_notice: { value: errorNotice({ segundos: 30 }) } } });
    await popup.page.clock.runFor(450);
    await popup.host.answer("popup_get_notice", { value: errorNotice({ segundos: 31 }) });
    await popup.page.clock.runFor(250);
    expect(await drawn(popup.page)).toMatchObject({ shaking: false });
    expect((await drawn(popup.page)).card).toContain("Se nos ha ido");
    await popup.host.answer("popup_get_notice", { value: JSON.stringify({ kind: "aviso", title: "Otra" }) });
    await popup.page.clock.runFor(250);
    expect((await drawn(popup.page)).card).toBe("OtraComprendido");
  });

  it("ignores the answer of a notice poll sent before a dismissal", async () => {
    const popup = await openPopup({ answers: { popup_get_notice: { value: errorNotice() } } });
    await popup.page.clock.runFor(450);
    await popup.host.answer("popup_get_notice", { held: true });
    await popup.page.clock.runFor(250); // a poll goes out and waits
    await popup.page.getByRole("button", { name: "Cerrar" }).click();
    await popup.host.answer("popup_get_notice", { value: "" });
    await popup.host.release("popup_get_notice", { value: errorNotice() });
    await popup.page.evaluate(() => new Promise((resolve) => { // one task later (the clock is paused)
      const channel = new MessageChannel();
      channel.port1.onmessage = resolve;
      channel.port2.postMessage(0);
    }));
    await popup.page.clock.runFor(1); // before the next poll: the old answer must not draw
    expect(await drawn(popup.page)).toMatchObject({ card: null, shaking: false });
    await popup.page.clock.runFor(500);
    expect(await drawn(popup.page)).toMatchObject({ card: null, shaking: false });
  });

  it.each([
    ["a number", "5"],
    ["an array", "[]"],
    ["a title that is not text", '{"kind":"aviso","title":{"a":1}}'],
    ["not JSON", "{"],
  ])("survives a notice that is %s", async (_name, text) => {
    const popup = await openPopup({ answers: { popup_get_notice: { value: text }, recording_status: capture(0) } });
    await popup.page.clock.runFor(500);
    const seen = await drawn(popup.page);
    expect(seen.clip === "open" || seen.card !== null).toBe(true);
    // The page keeps polling and drawing afterwards.
    await popup.host.answer("popup_get_notice", { value: errorNotice() });
    await popup.page.clock.runFor(250);
    expect((await drawn(popup.page)).shaking).toBe(true);
  });

  it("writes a notice's markup as text", async () => {
    const popup = await openPopup({
      answers: { popup_get_notice: { value: JSON.stringify({ kind: "aviso", title: "<b>x</b><img src=x>" }) } },
    });
    await popup.page.clock.runFor(10);
    expect(await popup.page.locator(".notice-title").textContent()).toBe("<b>x</b><img src=x>");
    expect(await popup.page.locator(".notice-card img, .notice-card b").count()).toBe(0);
  });
});

describe("theme", () => {
  const themeName = (page: import("playwright-core").Page) =>
    page.evaluate(() => document.querySelector(".bubble-root")!.getAttribute("data-theme-name"));

  it.each([
    [undefined, "light", "claro"],
    [undefined, "dark", "claro"],
    ["dark", "light", "oscuro"],
    ["light", "dark", "claro"],
    ["system", "dark", "oscuro"],
    ["system", "light", "claro"],
  ] as const)("stored %s with a %s system: %s", async (stored, colorScheme, want) => {
    const popup = await openPopup({ storage: stored ? { "velno.theme": stored } : undefined, colorScheme });
    expect(await themeName(popup.page)).toBe(want);
    const surface = await popup.page.evaluate(() =>
      getComputedStyle(document.querySelector(".bubble-root")!).getPropertyValue("--pop-surface").trim(),
    );
    expect(surface).toBe(want === "oscuro" ? "oklch(0.225 0.008 150)" : "oklch(0.986 0.006 95)");
  });

  it("reads the theme again after every status poll", async () => {
    const popup = await openPopup();
    // A write in this same page raises no storage event: the next status poll picks it up, the
    // one a capture's nudge brings at the latest, so the pill shows in the new theme.
    await popup.page.evaluate(() => localStorage.setItem("velno.theme", "dark"));
    expect(await themeName(popup.page)).toBe("claro");
    await popup.host.answer("recording_status", capture(0));
    await nudge(popup);
    await popup.page.waitForFunction(() => document.querySelector(".bubble-root")!.getAttribute("data-theme-name") === "oscuro");
    expect((await drawn(popup.page)).clip).toBe("open");
  });

  it("follows the system preference while it shows", async () => {
    const popup = await openPopup({ storage: { "velno.theme": "system" }, colorScheme: "light" });
    await popup.page.emulateMedia({ colorScheme: "dark" });
    await popup.page.waitForFunction(() => document.querySelector(".bubble-root")!.getAttribute("data-theme-name") === "oscuro");
  });

  it("turns dark at once when another page of the same origin stores the theme", async () => {
    const popup = await openPopup();
    expect(await themeName(popup.page)).toBe("claro");
    const other = await popup.context.newPage();
    const { origin } = await pageServer();
    await other.goto(`${origin}/popup.html`);
    await other.evaluate(() => localStorage.setItem("velno.theme", "dark"));
    await popup.page.waitForFunction(() => document.querySelector(".bubble-root")!.getAttribute("data-theme-name") === "oscuro");
    await other.close();
  });
});

describe("the window", () => {
  it("keeps a transparent background around the pill", async () => {
    const popup = await openPopup({ answers: { recording_status: capture(0) } });
    await popup.page.clock.runFor(300);
    await settleAnimations(popup.page);
    const png = await popup.page.screenshot({ omitBackground: true });
    const decoder = await popup.context.newPage();
    const alpha = await decoder.evaluate(async (b64) => {
      const image = new Image();
      image.src = `data:image/png;base64,${b64}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      const ctx = canvas.getContext("2d")!;
      ctx.drawImage(image, 0, 0);
      const at = (x: number, y: number) => ctx.getImageData(x, y, 1, 1).data[3];
      return { corner: at(2, 2), middle: at(120, 120), pill: at(120, 240 - 14 - 2) };
    }, png.toString("base64"));
    await decoder.close();
    expect(alpha).toEqual({ corner: 0, middle: 0, pill: 255 });
  });

  it("has the document title and language of the page file", async () => {
    const popup = await openPopup();
    expect(await popup.page.title()).toBe("Velno");
    expect(await popup.page.evaluate(() => document.documentElement.lang)).toBe("es");
    expect(await popup.page.evaluate(() => document.body.children.length)).toBe(1);
  });

  it("idles for an hour without a commit, and leaves no timer behind after dictations and notices", async () => {
    const popup = await openPopup();
    const { page, host } = popup;
    await page.clock.runFor(1000);
    const idleTimers = await probe.liveTimers(page);
    // The safety poll alone; the five polls and the waveform only live while something shows.
    expect(idleTimers).toBe(1);
    for (let i = 0; i < 3; i++) {
      // Each change as the native side makes it: the value first, then the nudge.
      await host.answer("recording_status", capture(1000 * i));
      await nudge(popup);
      await page.clock.runFor(2000);
      expect(await probe.liveTimers(page)).toBeGreaterThan(5);
      await host.answer("recording_status", { value: null });
      await host.answer("popup_processing", { value: true });
      await nudge(popup);
      await page.clock.runFor(1000);
      await host.answer("popup_processing", { value: false });
      await host.answer("popup_get_notice", { value: errorNotice({ title: `Fallo ${i}` }) });
      await nudge(popup);
      await page.clock.runFor(6000);
      await host.answer("popup_get_notice", { value: "" });
      await page.clock.runFor(1000);
    }
    expect(await drawn(page)).toEqual({ clip: "closed", shaking: false, card: null, content: null });
    expect(await probe.liveTimers(page)).toBe(idleTimers);
    const commits = await probe.commits(page);
    expect(commits).toBeGreaterThan(3 * 4); // the probe sees commits: each dictation drew several states
    const calls = await callCount(page);
    for (let minute = 0; minute < 60; minute += 10) await page.clock.runFor(10 * 60_000);
    expect(await probe.commits(page)).toBe(commits);
    expect(await probe.liveTimers(page)).toBe(idleTimers);
    // 3,600 s of idle: one safety poll a minute of config, notice, status and processing; the
    // zones, unchanged, are not sent; no level.
    expect((await callCount(page)) - calls).toBe(60 * 4);
  }, 300_000);
});
