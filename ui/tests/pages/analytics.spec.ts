// The analytics view in Chromium: its page states, the five sections after their tweens, the
// tooltips, the chart's windows, the shared statistics and the refetch on a new transcript.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { box, openPage, screenshot } from "../browser";
import type { Answer } from "../fakeHost";
import { mountComponent } from "../harness";
import { DAYS, WEDNESDAY, analyticsStats, cellIndex, commits, day, mountPaused } from "./analyticsFixtures";
import { pauseClock, signedInShell, stats } from "./historyFixtures";

const VIEW = "views/Analiticas/AnaliticasView";
const TALL = { width: 1100, height: 2200 };

const mountWith = (history_stats: Answer, extra: Record<string, unknown> = {}) =>
  mountComponent(VIEW, { refreshKey: null }, { clock: WEDNESDAY, host: { answers: { history_stats } }, ...extra });

/** Runs the page clock past every tween of the view (the longest is 1,700 ms after a 400 ms stagger). */
async function settle(p: Page): Promise<void> {
  await pauseClock(p);
  await p.clock.runFor(2500);
}

const sectionNames = (p: Page) => p.locator(".analytics-view > div > section").evaluateAll((s) => s.map((e) => e.getAttribute("aria-label")));
const style = (p: Page, selector: string, prop: string) =>
  p.locator(selector).evaluateAll((els, name) => els.map((e) => (e as HTMLElement).style.getPropertyValue(name)), prop);
const px = (values: string[]) => values.map((v) => Number.parseFloat(v));

describe("page states", () => {
  it("asks for the page's zone and shows the header and the five sections in order", async () => {
    const m = await mountWith({ value: analyticsStats() });
    await expect.poll(() => sectionNames(m.page)).toEqual(["Tiempo ahorrado", "Tu velocidad", "En total", "Tu constancia", "Tu ritmo"]);
    const asked = (await m.host.calls("history_stats")).map((c) => c.args);
    expect(asked.length).toBeGreaterThan(0);
    expect(asked.every((args) => JSON.stringify(args) === JSON.stringify({ tz: "Europe/Madrid" }))).toBe(true);
    expect(await m.page.locator("h1").textContent()).toBe("Analíticas");
    expect(await m.page.locator(".page-header-sub").textContent()).toBe("Cuánto has dictado, qué te ha ahorrado y con qué constancia.");
    expect(await m.page.locator(".empty-state, .analytics-failed, .analytics-waiting").count()).toBe(0);
  });

  it("shows only the empty state when nothing was dictated", async () => {
    const m = await mountWith({ value: stats({ count: 0, words_per_day: DAYS }) });
    await expect.poll(() => m.page.locator(".empty-state").count()).toBe(1);
    expect(await m.page.locator(".empty-state-title").textContent()).toBe("Todavía no hay cuentas que echar.");
    expect(await m.page.locator(".empty-state-text").textContent()).toBe("Dicta unas cuantas veces y vuelve. Esto se llena solo.");
    expect(await m.page.locator(".empty-state-illustration").getAttribute("src")).toMatch(/\/assets\/maquina-[A-Za-z0-9_-]{8}\.jpg$/);
    await expect.poll(() => m.page.locator(".empty-state-illustration").evaluate((img) => (img as HTMLImageElement).naturalWidth)).toBeGreaterThan(0);
    expect(await m.page.locator("section").count()).toBe(0);
  });

  it.each([
    ["no_network", "sin red", "Sin conexión. Vuelve a intentarlo cuando tengas internet."],
    ["session_expired", "caducada", "Tu sesión ha caducado. Vuelve a entrar y reintenta."],
    ["provider_unavailable", "no se pudo leer las analíticas (HTTP 502)", "Se nos ha ido el santo al cielo. Dale a reintentar."],
  ])("explains a %s failure while nothing is cached", async (kind, message, sentence) => {
    const m = await mountWith({ error: { kind, message } });
    await expect.poll(() => m.page.locator(".analytics-failed").count()).toBe(1);
    expect(await m.page.locator(".analytics-failed").textContent()).toBe(`No hemos podido echar las cuentas. ${sentence}`);
    expect(await m.page.locator("section, .analytics-waiting").count()).toBe(0);
  });

  it("shows the waiting line only once the answer takes longer than 150 ms", async () => {
    const m = await mountPaused({ refreshKey: null }, { clock: WEDNESDAY, host: { answers: { history_stats: { held: true } } } });
    await m.host.waitForCall("history_stats");
    await m.page.clock.runFor(140);
    expect(await m.page.locator(".analytics-waiting").count()).toBe(0);
    await m.page.clock.runFor(20);
    expect(await m.page.locator(".analytics-waiting").textContent()).toBe("Echando cuentas…");
    await m.host.release("history_stats", { value: analyticsStats() });
    await expect.poll(() => m.page.locator("section").count()).toBe(5);
    expect(await m.page.locator(".analytics-waiting").count()).toBe(0);
  });
});

describe("the sections after their tweens", () => {
  it("draw the service's figures", async () => {
    const m = await mountWith({ value: analyticsStats() }, { viewport: TALL });
    const p = m.page;
    await expect.poll(() => p.locator("section").count()).toBe(5);
    await settle(p);

    // Typing is 12,345 words at 40 per minute (18,517,500 ms), so the 600,000 ms spoken are 3.2 %
    // of it and draw at the 6 % minimum. The saved time is the one the bars show (5 h 8 min less
    // 10 min), not the service's own figure (3,725,000 ms in this record).
    expect(await p.locator(".savings-kicker").textContent()).toBe("Te has ahorrado");
    expect(await p.locator(".savings-value").textContent()).toBe("4\u00a0h 58\u00a0min");
    expect(await p.locator(".savings-sentence").textContent()).toBe(
      "Has dictado 12.345 palabras en 10\u00a0min 0\u00a0s. Escribirlas a teclado (a 40 palabras por minuto) habría costado 5\u00a0h 8\u00a0min.",
    );
    expect(await p.locator(".savings-bar-line").allTextContents()).toEqual(["Hablando10\u00a0min 0\u00a0s", "Tecleando5\u00a0h 8\u00a0min"]);
    expect(px(await style(p, ".savings-fill", "width"))).toEqual([6, 100]);

    // Speed: 152.6 shows 153 on a scale up to 180; the needle and the arc end at 27°.
    const gauge = p.getByRole("img", { name: "153 palabras por minuto de media" });
    expect(await gauge.getAttribute("viewBox")).toBe("0 0 240 176");
    expect(await p.locator(".speed-number").textContent()).toBe("153");
    expect([await p.locator(".speed-needle").getAttribute("x2"), await p.locator(".speed-needle").getAttribute("y2")]).toEqual(["187.72", "69.50"]);
    const arc = (await p.locator(".speed-arc").getAttribute("points"))!.split(" ");
    expect([arc.length, arc[0], arc[64]]).toEqual([65, "28.00,104.00", "201.97,62.23"]);
    expect(await p.locator(".speed-arc").isVisible()).toBe(true);
    const track = (await p.locator(".speed-track").getAttribute("points"))!.split(" ");
    expect([track.length, track[0], track[32], track[64]]).toEqual([65, "28.00,104.00", "120.00,12.00", "212.00,104.00"]);
    // The typing mark at 40 of 180: 140°.
    expect(await p.locator(".speed-typing-value").textContent()).toBe("40");
    expect(await p.locator(".speed-typing-word").textContent()).toBe("teclado");
    expect(Number(await p.locator(".speed-tick").getAttribute("x1"))).toBeCloseTo(120 + 98 * Math.cos((140 * Math.PI) / 180), 6);
    expect(await p.locator(".speed-sentence").textContent()).toBe("Tu velocidad media es de 153 palabras por minuto, frente a las 40 de teclear.");

    // Totals.
    expect(await p.locator(".section-header-meta").first().textContent()).toBe("🔥 2 días seguidos · récord 5");
    expect(await p.locator(".totals-value").allTextContents()).toEqual(["12.345", "10\u00a0min 0\u00a0s", "12", "1029"]);
    expect(await p.locator(".totals-label").allTextContents()).toEqual([
      "palabras dichas", "hablando, en total", "veces que has dictado", "palabras por dictado",
    ]);
    expect(await p.locator(".totals-hint").allTextContents()).toEqual(["≈ 25 folios", "de un tirón, de media"]);

    // Heat map: Monday 20 Oct 2025 to today, three cells in the last column; the meta counts
    // only the grid's days (the day before it and tomorrow have words too).
    const cells = p.locator(".heat-cell");
    expect(await cells.count()).toBe(25 * 7 + 3);
    expect(await p.locator(".section-header-meta").nth(1).textContent()).toBe("8 días con dictado · últimas 26 semanas");
    expect(await p.locator(".heat-month").allTextContents()).toEqual([
      "oct", "", "nov", "", "", "", "dic", "", "", "", "", "ene", "", "", "",
      "feb", "", "", "", "mar", "", "", "", "", "abr", "",
    ]);
    expect(await p.locator(".heat-rows span").allTextContents()).toEqual(["L", "M", "X", "J", "V", "S", "D"]);
    expect(new Set(await style(p, ".heat-cell", "opacity"))).toEqual(new Set(["1"]));
    const background = (date: string) => cells.nth(cellIndex(date)).evaluate((e) => getComputedStyle(e).backgroundColor);
    const colours = await Promise.all(["2026-04-11", "2026-04-14", "2026-04-13", "2026-04-10", "2026-04-09"].map(background));
    expect(new Set(colours).size).toBe(5);
    // One probe per colour: a changed colour on one element would start the page's transition.
    const tokens = await p.evaluate(() => {
      const read = (v: string) => {
        const probe = document.createElement("div");
        probe.style.backgroundColor = v;
        document.body.append(probe);
        const colour = getComputedStyle(probe).backgroundColor;
        probe.remove();
        return colour;
      };
      return { line: read("var(--line)"), accent: read("var(--accent)"), mix30: read("color-mix(in oklab, var(--accent) 30%, var(--surface))") };
    });
    expect([colours[0], colours[1], colours[4]]).toEqual([tokens.line, tokens.mix30, tokens.accent]);
    // The grid ends with today's cell under the last column's third row.
    const last = await cells.last().evaluate((e) => [(e as HTMLElement).style.gridColumn, (e as HTMLElement).style.gridRow]);
    expect(last).toEqual(["26", "3"]);
    expect(await p.locator(".heat-legend").textContent()).toBe("MenosMás");
    expect(await p.locator(".heat-legend-cell").count()).toBe(5);

    // Rhythm: 28 days, the tallest (800 words) 142 px, today in the second accent.
    const bars = p.locator(".rhythm-bar");
    expect(await bars.count()).toBe(28);
    const heights = px(await style(p, ".rhythm-bar", "height"));
    expect(heights[21]).toBeCloseTo(142, 6); // 9 April
    expect(heights[27]).toBeCloseTo((50 / 800) * 142, 3); // today
    expect(heights[0]).toBe(2);
    expect(await bars.last().getAttribute("class")).toContain("is-current");
    expect(await bars.first().evaluate((e) => getComputedStyle(e).opacity)).toBe("0.3");
    expect(await bars.last().evaluate((e) => getComputedStyle(e).opacity)).toBe("1");
    expect(await p.locator(".rhythm-axis span").allTextContents()).toEqual(
      ["19/3", "", "", "", "", "", "", "26/3", "", "", "", "", "", "", "2/4", "", "", "", "", "", "", "9/4", "", "", "", "", "", "15/4"],
    );
    expect(await p.locator(".rhythm-footer").textContent()).toBe("2248 palabras en esta ventana");
    expect(await p.getByRole("button", { name: "28 días" }).getAttribute("aria-pressed")).toBe("true");

    await screenshot(p, "analytics-sections");
  });

  it("state typing as the words at 40 per minute, also when dictating was slower", async () => {
    // 18 words spoken in 55 s: typing them takes 27 s; the service saved nothing.
    const m = await mountWith({ value: stats({ total_words: 18, total_duration_ms: 55_000, time_saved_vs_typing_ms: 0, count: 2 }) });
    const p = m.page;
    await expect.poll(() => p.locator("section").count()).toBe(5);
    await settle(p);
    expect(await p.locator(".savings-value").textContent()).toBe("0\u00a0s");
    expect(await p.locator(".savings-sentence").textContent()).toBe(
      "Has dictado 18 palabras en 55\u00a0s. Escribirlas a teclado (a 40 palabras por minuto) habría costado 27\u00a0s.",
    );
    expect(await p.locator(".savings-bar-line").allTextContents()).toEqual(["Hablando55\u00a0s", "Tecleando27\u00a0s"]);
    const [speaking, typing] = px(await style(p, ".savings-fill", "width"));
    expect(speaking).toBe(100);
    expect(typing).toBeCloseTo((27 / 55) * 100, 3);
    await screenshot(p, "analytics-savings-slower-than-typing");
  });

  it("say the same saved time in the hero as the bars' difference, each figure joined to its unit", async () => {
    // 30 words typed take 45 s, 23.6 s were spoken: the service saves 21.4 s, but the bars read
    // 45 s and 23 s, so the hero says 22 s.
    const m = await mountWith({ value: stats({ total_words: 30, total_duration_ms: 23_600, time_saved_vs_typing_ms: 21_400, count: 1 }) });
    const p = m.page;
    await expect.poll(() => p.locator("section").count()).toBe(5);
    await settle(p);
    expect(await p.locator(".savings-bar-line").allTextContents()).toEqual(["Hablando23\u00a0s", "Tecleando45\u00a0s"]);
    expect(await p.locator(".savings-value").textContent()).toBe("22\u00a0s");
    // At every width the sentence may wrap between words, never between "45" and its "s".
    const splitAt = await p.locator(".savings-sentence").evaluate((el) => {
      const text = el.firstChild as Text;
      const at = text.data.lastIndexOf("45");
      const top = (i: number) => {
        const range = document.createRange();
        range.setStart(text, i);
        range.setEnd(text, i + 1);
        return range.getClientRects()[0].top;
      };
      const split: number[] = [];
      for (let width = 100; width <= 420; width += 2) {
        el.style.width = `${width}px`;
        if (top(at) !== top(at + 3)) split.push(width);
      }
      return split;
    });
    expect(splitAt).toEqual([]);
    expect(await p.locator(".savings-sentence").textContent()).toContain("habría costado 45\u00a0s.");
  });

  it("show a gauge at 0 without a value arc, and the streak's record line", async () => {
    const m = await mountWith({
      value: stats({ avg_wpm: 0, current_streak_days: 0, longest_streak_days: 1, total_words: 240, time_saved_vs_typing_ms: 0, total_duration_ms: 60_000 }),
    });
    const p = m.page;
    await expect.poll(() => p.locator("section").count()).toBe(5);
    await settle(p);
    expect(await p.locator(".speed-number").textContent()).toBe("0");
    expect(await p.locator(".speed-arc").isVisible()).toBe(false);
    expect([await p.locator(".speed-needle").getAttribute("x2"), await p.locator(".speed-needle").getAttribute("y2")]).toEqual(["44.00", "104.00"]);
    expect(await p.locator(".section-header-meta").first().textContent()).toBe("Sin racha ahora mismo · tu récord fueron 1 día");
    expect(await p.locator(".totals-hint").first().textContent()).toBe("≈ 1 folio");
    // 240 words typed take 6 min: one spoken minute is a sixth of that bar.
    const [speaking, typing] = px(await style(p, ".savings-fill", "width"));
    expect(speaking).toBeCloseTo(100 / 6, 3);
    expect(typing).toBe(100);
    // No words in the window: 28 bars of 2 px.
    expect(new Set(px(await style(p, ".rhythm-bar", "height")))).toEqual(new Set([2]));
    expect(await p.locator(".rhythm-footer").textContent()).toBe("0 palabras en esta ventana");
    expect(await p.locator(".section-header-meta").nth(1).textContent()).toBe("0 días con dictado · últimas 26 semanas");
  });
});

describe("tweens", () => {
  it("run on the frames without a React render once the answer is drawn", async () => {
    const m = await mountPaused({ refreshKey: null }, { clock: WEDNESDAY, host: { answers: { history_stats: { held: true } } } });
    const p = m.page;
    await m.host.waitForCall("history_stats");
    await m.host.release("history_stats", { value: analyticsStats() });
    await expect.poll(() => p.locator(".rhythm-bar").count()).toBe(28);
    const drawn = await commits(m);

    // A third of the way into the 1,700 ms tweens: every moving value is on its way.
    await p.clock.runFor(560);
    const number = Number(await p.locator(".speed-number").textContent());
    expect(number).toBeGreaterThan(0);
    expect(number).toBeLessThan(153);
    const tallest = px(await style(p, ".rhythm-bar", "height"))[21];
    expect(tallest).toBeGreaterThan(0);
    expect(tallest).toBeLessThan(142);
    const typing = px(await style(p, ".savings-fill", "width"))[1];
    expect(typing).toBeGreaterThan(0);
    expect(typing).toBeLessThan(100);
    const saved = await p.locator(".savings-value").textContent();
    expect(saved).not.toBe("0\u00a0s");
    expect(saved).not.toBe("4\u00a0h 58\u00a0min");

    await p.clock.runFor(2000);
    expect(await p.locator(".speed-number").textContent()).toBe("153");
    expect(await commits(m)).toBe(drawn);
  });

  it("sweep the heat map from the oldest week to today in 900 ms", async () => {
    const m = await mountPaused({ refreshKey: null }, { clock: WEDNESDAY, host: { answers: { history_stats: { held: true } } } });
    const p = m.page;
    await m.host.waitForCall("history_stats");
    await m.host.release("history_stats", { value: analyticsStats() });
    await expect.poll(() => p.locator(".heat-cell").count()).toBe(178);
    const opacities = async () => (await style(p, ".heat-cell", "opacity")).map(Number);
    // Mid-sweep: the oldest cells shown, the newest still hidden, in order.
    await p.clock.runFor(200);
    const mid = await opacities();
    expect(mid[0]).toBe(1);
    expect(mid[177]).toBe(0);
    for (let i = 1; i < mid.length; i++) expect(mid[i]).toBeLessThanOrEqual(mid[i - 1]);
    await p.clock.runFor(800);
    expect(new Set(await opacities())).toEqual(new Set([1]));
  });
});

describe("hover", () => {
  it("shows a day's tooltip 6 px above its cell, with a ring around the cell", async () => {
    const m = await mountWith({ value: analyticsStats() }, { viewport: TALL });
    const p = m.page;
    await expect.poll(() => p.locator(".heat-cell").count()).toBe(178);
    await settle(p);
    const tooltip = p.getByRole("tooltip");
    // A hover's render may land after hover() returns: the texts are awaited before anything
    // else is read.
    const texts = () => tooltip.locator("div").allTextContents();
    const days: [string, string[]][] = [
      ["2026-04-15", ["Hoy", "50 palabras · 3 dictados · 1\u00a0min 30\u00a0s"]],
      ["2026-04-14", ["Ayer", "99 palabras · 1 dictado · 1\u00a0min 0\u00a0s"]],
      ["2026-04-09", ["Jueves, 9 de abril", "800 palabras · 2 dictados · 1\u00a0min 0\u00a0s"]],
      ["2026-04-11", ["Sábado, 11 de abril", "Sin dictado."]],
      ["2026-01-07", ["Miércoles, 7 de enero", "Sin dictado."]],
      ["2025-10-20", ["Lunes, 20 de octubre de 2025", "10 palabras · 1 dictado · 1\u00a0min 0\u00a0s"]],
    ];
    for (const [date, expected] of days) {
      await p.locator(".heat-cell").nth(cellIndex(date)).hover();
      await expect.poll(texts, { message: date }).toEqual(expected);
    }

    const cell = p.locator(".heat-cell").nth(cellIndex("2026-03-29"));
    await cell.hover();
    await expect.poll(texts).toEqual(["Domingo, 29 de marzo", "400 palabras · 1 dictado · 1\u00a0min 0\u00a0s"]);
    const [cellBox, tipBox] = [await box(cell), await box(tooltip)];
    expect(tipBox.width).toBeCloseTo(11 * 16, 0);
    expect(tipBox.x + tipBox.width / 2).toBeCloseTo(cellBox.x + cellBox.width / 2, 0);
    expect(cellBox.y - (tipBox.y + tipBox.height)).toBeCloseTo(6, 0);
    expect(await cell.evaluate((e) => getComputedStyle(e).boxShadow)).toMatch(/ 0px 0px 0px 1px$/);

    // The 2 px gap beside a cell is no cell.
    await p.mouse.move(cellBox.x + cellBox.width + 1, cellBox.y + cellBox.height / 2);
    await expect.poll(() => tooltip.count()).toBe(0);
    await cell.hover();
    await p.mouse.move(1, 1);
    await expect.poll(() => tooltip.count()).toBe(0);
  });

  it("shows a bar's tooltip above its column", async () => {
    const m = await mountWith({ value: analyticsStats() }, { viewport: TALL });
    const p = m.page;
    await expect.poll(() => p.locator(".rhythm-column").count()).toBe(28);
    await settle(p);
    const column = p.locator(".rhythm-column").last();
    await column.hover();
    const tooltip = p.getByRole("tooltip");
    const texts = () => tooltip.locator("div").allTextContents();
    await expect.poll(texts).toEqual(["15 abr", "50 palabras · 3 dictados"]);
    const [colBox, tipBox] = [await box(column), await box(tooltip)];
    expect(tipBox.width).toBeCloseTo(10 * 16, 0);
    expect(tipBox.x + tipBox.width / 2).toBeCloseTo(colBox.x + colBox.width / 2, 0);
    expect(tipBox.y + tipBox.height).toBeLessThanOrEqual(colBox.y);
    await p.locator(".rhythm-column").nth(21).hover();
    await expect.poll(texts).toEqual(["9 abr", "800 palabras · 2 dictados"]);
  });
});

describe("window switch", () => {
  it("shows 8 weeks and 12 months, each bar growing again from 0", async () => {
    const m = await mountWith({ value: analyticsStats() }, { viewport: TALL });
    const p = m.page;
    await expect.poll(() => p.locator(".rhythm-bar").count()).toBe(28);
    await settle(p);

    await p.getByRole("button", { name: "8 semanas" }).click();
    expect(await p.getByRole("button", { name: "8 semanas" }).getAttribute("aria-pressed")).toBe("true");
    expect(await p.getByRole("button", { name: "28 días" }).getAttribute("aria-pressed")).toBe("false");
    expect(await p.locator(".rhythm-bar").count()).toBe(8);
    expect(new Set(await style(p, ".rhythm-bar", "height"))).toEqual(new Set(["0px"]));
    await p.clock.runFor(1800);
    expect(await p.locator(".rhythm-axis span").allTextContents()).toEqual(["23/2", "2/3", "9/3", "16/3", "23/3", "30/3", "6/4", "13/4"]);
    // The week of 6 April: 800 + 799 words, the tallest.
    const weeks = px(await style(p, ".rhythm-bar", "height"));
    expect(weeks[6]).toBeCloseTo(142, 6);
    expect(weeks[7]).toBeCloseTo((949 / 1599) * 142, 3);
    expect(await p.locator(".rhythm-footer").textContent()).toBe("3008 palabras en esta ventana");
    await p.locator(".rhythm-column").nth(6).hover();
    await expect.poll(() => p.getByRole("tooltip").locator("div").allTextContents()).toEqual(["Semana del 6 abr", "1599 palabras · 3 dictados"]);

    await p.getByRole("button", { name: "12 meses" }).click();
    await p.clock.runFor(1800);
    expect(await p.locator(".rhythm-axis span").allTextContents()).toEqual(
      ["may", "jun", "jul", "ago", "sep", "oct", "nov", "dic", "ene", "feb", "mar", "abr"],
    );
    expect(await p.locator(".rhythm-footer").textContent()).toBe("3318 palabras en esta ventana");
    // 1 March stays in March (Madrid is east of Greenwich: read as UTC it would still be 1 March,
    // so the Node tables check the west of it).
    await p.locator(".rhythm-column").nth(10).hover();
    await expect.poll(() => p.getByRole("tooltip").locator("div").allTextContents()).toEqual(["mar 2026", "460 palabras · 3 dictados"]);

    await p.getByRole("button", { name: "28 días" }).click();
    await p.clock.runFor(1800);
    expect(await p.locator(".rhythm-footer").textContent()).toBe("2248 palabras en esta ventana");
  });
});

describe("in the main window", () => {
  const transcribed = { result: { text: "hola", original_text: null, provider: "p", model: "m", latency_ms: 1 } };

  it("opens with the home view's statistics and fetches again on each transcript", async () => {
    const { page: p, host: h } = await openPage("/index.html", {
      clock: WEDNESDAY,
      viewport: TALL,
      host: {
        answers: {
          ...signedInShell,
          history_list: { value: { items: [], next_before: null } },
          list_recording_dates: { value: [] },
          history_stats: { value: analyticsStats() },
        },
      },
    });
    // The home view's figures fetch the statistics first.
    await h.waitForCall("history_stats");
    await expect.poll(() => p.locator(".stat-tile").first().getAttribute("aria-label")).toContain("Ver en Analíticas");
    await h.answerOnce("history_stats", { held: true });
    await p.getByRole("button", { name: "Analíticas", exact: true }).click();
    // Drawn at once from the shared cache while the view's own fetch is still out.
    await expect.poll(() => p.locator(".analytics-view section").count()).toBe(5);
    await h.waitForCall("history_stats", 2);
    expect((await h.calls("history_stats")).map((c) => c.args)).toEqual([{ tz: "Europe/Madrid" }, { tz: "Europe/Madrid" }]);
    expect(await p.locator(".analytics-waiting").count()).toBe(0);
    await h.release("history_stats", { value: analyticsStats({ count: 13, words_per_day: [...DAYS, day("2026-04-12", 5)] }) });
    await pauseClock(p);
    await p.clock.runFor(2000);
    expect(await p.locator(".totals-value").nth(2).textContent()).toBe("13");
    expect(await p.locator(".section-header-meta").nth(1).textContent()).toBe("9 días con dictado · últimas 26 semanas");

    await expect.poll(() => h.listenerCount("transcribed")).toBeGreaterThan(0);
    await h.emit("transcribed", transcribed);
    await h.waitForCall("history_stats", 3);
    await h.emit("recording-started", { uuid: "u2" });
    await h.waitForCall("history_stats", 4);
  });

  it("keeps the cached sections when a refetch fails", async () => {
    const { page: p, host: h } = await openPage("/index.html", {
      clock: WEDNESDAY,
      host: {
        answers: {
          ...signedInShell,
          history_list: { value: { items: [], next_before: null } },
          list_recording_dates: { value: [] },
          history_stats: { value: analyticsStats() },
        },
      },
    });
    await h.waitForCall("history_stats");
    await p.getByRole("button", { name: "Analíticas", exact: true }).click();
    await expect.poll(() => p.locator(".analytics-view section").count()).toBe(5);
    await h.answer("history_stats", { error: { kind: "no_network", message: "sin red" } });
    await expect.poll(() => h.listenerCount("transcribed")).toBeGreaterThan(0);
    await h.emit("transcribed", transcribed);
    await h.waitForCall("history_stats", 3);
    await pauseClock(p);
    await p.clock.runFor(500);
    expect(await p.locator(".analytics-view section").count()).toBe(5);
    expect(await p.locator(".analytics-failed").count()).toBe(0);
  });
});
