// The home view in Chromium: greeting by the hour, the inbox merge, the figures, copy.
import { describe, expect, it } from "vitest";
import { openPage } from "../browser";
import { fn, mountComponent } from "../harness";
import { before, item, page, pauseClock, recording, signedInShell, stats } from "./historyFixtures";

const HOME = "views/Home/HomeView";
const at = (hhmm: string) => new Date(`2026-03-02T${hhmm}:00+01:00`);

const quietHost = (extra: Record<string, unknown> = {}) => ({
  answers: {
    history_list: { value: page([]) },
    list_recording_dates: { value: [] },
    history_stats: { error: { kind: "no_network", message: "sin red" } },
    ...extra,
  },
});

describe("greeting", () => {
  it.each([
    ["05:59", "Ana", "Va siendo tarde.", "O muy pronto. Tú sabrás."],
    ["06:00", "Ana", "Buenos días, Ana.", "Pon el café, que yo pongo los dedos."],
    ["06:00", null, "Buenos días.", "Pon el café, que yo pongo los dedos."],
    ["12:59", "Ana", "Buenos días, Ana.", "Pon el café, que yo pongo los dedos."],
    ["12:59", null, "Buenos días.", "Pon el café, que yo pongo los dedos."],
    ["13:00", "Ana", "Buenas tardes.", "La sobremesa es para hablar. Aprovéchate."],
    ["20:59", null, "Buenas tardes.", "La sobremesa es para hablar. Aprovéchate."],
    ["21:00", "Ana", "Buenas noches.", "A estas horas se piensa mejor de lo que se teclea."],
    ["00:00", null, "Va siendo tarde.", "O muy pronto. Tú sabrás."],
  ])("at %s with name %s: %s", async (hhmm, name, title, subline) => {
    const { page: p } = await mountComponent(
      HOME,
      { refreshKey: null, onNavigate: fn("navigate") },
      { clock: at(hhmm), host: quietHost(), storage: name ? { "velno.profile.name": name } : {} },
    );
    await expect.poll(() => p.locator("h1").textContent()).toBe(title);
    expect(await p.locator("header p").textContent()).toBe(subline);
  });

  it("follows a new name at once and replays the reveal", async () => {
    const { page: p } = await mountComponent(
      HOME,
      { refreshKey: null, onNavigate: fn("navigate") },
      { clock: at("09:00"), host: quietHost(), storage: { "velno.profile.name": "Ana" } },
    );
    await expect.poll(() => p.locator("h1").textContent()).toBe("Buenos días, Ana.");
    await pauseClock(p);
    await p.clock.runFor(2000);
    expect(await p.locator("h1 .text-reveal-word").first().evaluate((e) => (e as HTMLElement).style.opacity)).toBe("1");
    await p.evaluate(() => {
      localStorage.setItem("velno.profile.name", "Luz");
      window.dispatchEvent(new Event("velno-name-changed"));
    });
    await expect.poll(() => p.locator("h1").textContent()).toBe("Buenos días, Luz.");
    // The words start hidden again and come in word by word, 90 ms apart.
    const opacities = () => p.locator("h1 .text-reveal-word").evaluateAll((els) => els.map((e) => (e as HTMLElement).style.opacity));
    expect(await opacities()).toEqual(["0", "0", "0"]);
    await p.clock.runFor(50);
    expect(await opacities()).toEqual(["1", "1", "1"]);
    const delays = await p.locator("h1 .text-reveal-word").evaluateAll((els) => els.map((e) => (e as HTMLElement).style.transitionDelay));
    expect(delays).toEqual(["0ms, 0ms", "90ms, 90ms", "180ms, 180ms"]);
    // The subline fades in after the last word: 3 words × 90 + 250 ms.
    expect(await p.locator("header p span").evaluate((e) => (e as HTMLElement).style.transitionDelay)).toBe("520ms");
  });
});

describe("inbox", () => {
  const now = at("10:00");
  const long = "á".repeat(70) + "😀".repeat(20) + "resto";
  const service = [
    item("s1", before(now, 30), "primero del servicio"),
    item("s2", before(now, 40), long),
    item("s3", before(now, 50)),
    item("s4", before(now, 60)),
    item("s5", before(now, 70)),
  ];
  const local = [
    recording("l1", before(now, 5), "failed"),
    recording("l2", before(now, 10), "pending"),
    recording("l3", before(now, 20), "failed", {
      last_error: "provider unavailable: el servidor no pudo procesar el dictado (HTTP 400)",
    }),
    recording("sent", before(now, 1), "sent", { transcript: "ya enviado" }),
  ];
  const host = (extra: Record<string, unknown> = {}) =>
    quietHost({
      history_list: { value: page(service) },
      list_recording_dates: { value: ["2026-03-02"] },
      list_recordings_for_date: { value: local },
      ...extra,
    });
  const rowTexts = (p: import("playwright-core").Page) =>
    p.locator(".inbox-row").evaluateAll((rows) =>
      rows.map((r) => [r.querySelector(".inbox-time")!.textContent, r.querySelector(".inbox-text")!.textContent]),
    );

  it("puts unsent local recordings before the service's items, five in all", async () => {
    const { page: p, host: h } = await mountComponent(HOME, { refreshKey: null, onNavigate: fn("navigate") }, { clock: now, host: host() });
    await expect.poll(() => p.locator(".inbox-row").count()).toBe(5);
    expect(await rowTexts(p)).toEqual([
      ["09:55", "No se pudo transcribir."],
      ["09:50", "…"],
      // The plain sentence the history shows for the same recording, not the raw error.
      ["09:40", "Se nos ha ido el santo al cielo. Dale a reintentar."],
      ["09:30", "primero del servicio"],
      ["09:20", "á".repeat(70) + "😀".repeat(10)],
    ]);
    expect(await p.locator(".section-header-count").textContent()).toBe("5");
    expect((await h.calls("history_list"))[0].args).toEqual({ limit: 5, before: null, q: null });
    // Error rows have no copy button; the pending row has one that copies nothing.
    expect(await p.getByRole("button", { name: "Copiar transcripción" }).count()).toBe(3);
    await p.getByRole("button", { name: "Copiar transcripción" }).first().click();
    await p.clock.runFor(10);
    expect((await h.logs()).clipboard).toEqual([]);
  });

  it("shows the service's items alone when the local recordings cannot be listed", async () => {
    const { page: p } = await mountComponent(
      HOME,
      { refreshKey: null, onNavigate: fn("navigate") },
      { clock: now, host: host({ list_recording_dates: { error: { kind: "config", message: "no active account for user-scoped local storage" } } }) },
    );
    await expect.poll(() => p.locator(".inbox-row").count()).toBe(5);
    expect((await rowTexts(p))[0]).toEqual(["09:30", "primero del servicio"]);
  });

  it("shows the empty box, and nothing when the service fails without a cached inbox", async () => {
    const empty = await mountComponent(HOME, { refreshKey: null, onNavigate: fn("navigate") }, { clock: now, host: quietHost() });
    await expect.poll(() => empty.page.getByText("Todo en orden. Tú a lo tuyo.").count()).toBe(1);
    expect(await empty.page.getByText("Aquí caerán tus transcripciones, avisos y errores.").count()).toBe(1);
    expect(await empty.page.locator(".empty-state img").getAttribute("src")).toMatch(/\/bandeja-[\w-]+\.jpg$/);
    expect(await empty.page.locator(".empty-state img").getAttribute("alt")).toBe("");
    expect(await empty.page.locator(".section-header-count").count()).toBe(0);

    const failing = await mountComponent(
      HOME,
      { refreshKey: null, onNavigate: fn("navigate") },
      { clock: now, host: quietHost({ history_list: { error: { kind: "no_network", message: "sin red" } } }) },
    );
    await failing.host.waitForCall("history_list");
    await failing.page.clock.runFor(500);
    expect(await failing.page.locator(".inbox-row, .home-waiting, .empty-state").count()).toBe(0);
    expect(await failing.page.getByRole("heading", { name: "Bandeja" }).count()).toBe(1);
  });

  it("shows the waiting line while the inbox is slow", async () => {
    const { page: p, host: h } = await mountComponent(
      HOME,
      { refreshKey: null, onNavigate: fn("navigate") },
      // Without StrictMode's second mount, so the one held call is the view's latest.
      { clock: now, strict: false, host: quietHost({ history_list: { held: true } }) },
    );
    await h.waitForCall("history_list");
    await p.clock.runFor(200);
    expect(await p.getByText("Un segundo…").count()).toBe(1);
    await h.release("history_list", { value: page(service) });
    await expect.poll(() => p.locator(".inbox-row").count()).toBe(5);
  });

  it("copies the whole transcript and marks only the latest copied row", async () => {
    const { page: p, host: h } = await mountComponent(HOME, { refreshKey: null, onNavigate: fn("navigate") }, { clock: now, host: host() });
    await expect.poll(() => p.locator(".inbox-row").count()).toBe(5);
    const copyButtons = p.getByRole("button", { name: "Copiar transcripción" });
    await pauseClock(p);
    await copyButtons.nth(2).click(); // s2, the long one
    await expect.poll(async () => (await h.logs()).clipboard.map((c) => c.text)).toEqual([long]);
    await expect.poll(() => p.locator(".inbox-copy.is-copied").count()).toBe(1);
    await p.clock.runFor(1000);
    await copyButtons.nth(1).click(); // s1
    await expect.poll(() => p.locator(".inbox-row").nth(3).locator(".is-copied").count()).toBe(1);
    expect(await p.locator(".inbox-row").nth(4).locator(".is-copied").count()).toBe(0);
    // The first copy's timer runs out here and leaves the newer mark alone.
    await p.clock.runFor(600);
    expect(await p.locator(".inbox-row").nth(3).locator(".is-copied").count()).toBe(1);
    await p.clock.runFor(1000);
    expect(await p.locator(".is-copied").count()).toBe(0);
  });

  it("does not mark the row when the clipboard write fails", async () => {
    const { page: p, host: h } = await mountComponent(HOME, { refreshKey: null, onNavigate: fn("navigate") }, { clock: now, host: host() });
    await h.hostAnswer("clipboard:write_text", { error: "clipboard unavailable" });
    await expect.poll(() => p.locator(".inbox-row").count()).toBe(5);
    const errors: string[] = [];
    p.on("console", (m) => m.type() === "error" && errors.push(m.text()));
    await p.getByRole("button", { name: "Copiar transcripción" }).nth(1).click();
    await expect.poll(() => errors.some((e) => e.startsWith("copy failed"))).toBe(true);
    expect(await p.locator(".is-copied").count()).toBe(0);
  });

  it("leads to the history from its header", async () => {
    const m = await mountComponent(HOME, { refreshKey: null, onNavigate: fn("navigate") }, { clock: now, host: host() });
    await m.page.getByRole("button", { name: "Ver historial" }).click();
    expect(await m.calls("navigate")).toEqual([["buzon"]]);
  });
});

describe("figures", () => {
  it("count up to the service's statistics and lead to analytics", async () => {
    const m = await mountComponent(
      HOME,
      { refreshKey: null, onNavigate: fn("navigate") },
      { clock: at("10:00"), host: quietHost({ history_stats: { value: stats() } }) },
    );
    const tiles = m.page.locator(".stat-tile");
    await expect.poll(() => tiles.count()).toBe(3);
    await m.host.waitForCall("history_stats");
    expect((await m.host.calls("history_stats"))[0].args).toEqual({ tz: "Europe/Madrid" });
    await m.page.clock.runFor(1000);
    // 12.345 words typed take 18.517 s, 600 s were spoken: the analytics view's 4 h 58 min.
    expect(await m.page.locator(".stat-value").allTextContents()).toEqual(["4\u00a0h 58\u00a0min", "12.345", "153"]);
    expect(await tiles.evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")))).toEqual([
      "4\u00a0h 58\u00a0min que no has tecleado. Ver en Analíticas",
      "12.345 palabras dichas. Ver en Analíticas",
      "153 palabras/min de media. Ver en Analíticas",
    ]);
    await tiles.nth(1).click();
    await m.page.getByRole("button", { name: "Ver analíticas" }).click();
    expect(await m.calls("navigate")).toEqual([["analiticas"], ["analiticas"]]);
  });

  it("say the saved time the analytics view says, in the same whole seconds", async () => {
    // The service saves 21.4 s; the analytics view reads 45 s typed less 23 s spoken: 22 s.
    const m = await mountComponent(
      HOME,
      { refreshKey: null, onNavigate: fn("navigate") },
      {
        clock: at("10:00"),
        host: quietHost({ history_stats: { value: stats({ total_words: 30, total_duration_ms: 23_600, time_saved_vs_typing_ms: 21_400 }) } }),
      },
    );
    await m.host.waitForCall("history_stats");
    await m.page.clock.runFor(1000);
    await expect.poll(() => m.page.locator(".stat-value").first().textContent()).toBe("22\u00a0s");
  });

  it("count from zero: half way through the speed tile is on its way", async () => {
    const m = await mountComponent(
      HOME,
      { refreshKey: null, onNavigate: fn("navigate") },
      // Paused, so only the test's own steps move the count.
      { clock: at("10:00"), pauseClock: true, host: quietHost({ history_stats: { value: stats({ avg_wpm: 1000 }) } }) },
    );
    await m.host.waitForCall("history_stats");
    await expect.poll(() => m.page.locator(".stat-value").nth(2).textContent()).not.toBe("—");
    await m.page.clock.runFor(300);
    const mid = Number((await m.page.locator(".stat-value").nth(2).textContent())!.replace(".", ""));
    expect(mid).toBeGreaterThan(0);
    expect(mid).toBeLessThan(1000);
    await m.page.clock.runFor(700);
    expect(await m.page.locator(".stat-value").nth(2).textContent()).toBe("1000");
  });

  it("show a dash without statistics and still lead to analytics", async () => {
    const m = await mountComponent(HOME, { refreshKey: null, onNavigate: fn("navigate") }, { clock: at("10:00"), host: quietHost() });
    await m.host.waitForCall("history_stats");
    await m.page.clock.runFor(500);
    expect(await m.page.locator(".stat-value").allTextContents()).toEqual(["—", "—", "—"]);
    await m.page.getByRole("button", { name: "— palabras dichas. Ver en Analíticas" }).click();
    expect(await m.calls("navigate")).toEqual([["analiticas"]]);
  });
});

describe("in the main window", () => {
  it("fetches the inbox and the figures again on each transcript and the next recording start", async () => {
    const { page: p, host: h } = await openPage("/index.html", {
      clock: at("10:00"),
      host: { answers: { ...signedInShell, history_list: { value: page([]) }, list_recording_dates: { value: [] }, history_stats: { value: stats() } } },
    });
    // The version gate lists one item too: the inbox's calls are those of five.
    const inboxFetches = async () => (await h.calls("history_list")).filter((c) => (c.args as { limit: number }).limit === 5).length;
    await expect.poll(inboxFetches).toBe(1);
    await h.waitForCall("history_stats");
    await expect.poll(() => h.listenerCount("transcribed")).toBeGreaterThan(0);
    await h.emit("transcribed", { result: { text: "hola", original_text: null, provider: "p", model: "m", latency_ms: 1 } });
    await expect.poll(inboxFetches).toBe(2);
    await h.waitForCall("history_stats", 2);
    await h.emit("recording-started", { uuid: "u2" });
    await expect.poll(inboxFetches).toBe(3);
    await h.waitForCall("history_stats", 3);
    await p.clock.runFor(100);
    expect(await inboxFetches()).toBe(3);
  });
});
