// The built main page with the fake host: start-up, the choice of screen, the events, sign-out,
// the listening toggles and the window chrome, as a user meets them in the real browser engine.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { CLOCK_START, box, newPage, openPage, pageServer, screenshot } from "../browser";
import type { Answer, FakeHost, FakeHostConfig } from "../fakeHost";

const SIGNED_IN = { logged_in: true, email: "lucia@example.es", needs_onboarding: false };
const SIGNED_OUT = { logged_in: false, email: null, needs_onboarding: false };
const SETTINGS = {
  version: 1,
  hotkey: "Ctrl+Space",
  input_device: null,
  language: "es",
  autostart: false,
  theme: "light",
  delete_audio_after_send: false,
  audio_retention_days: null,
  api_base: null,
  last_seen_review_version: 0,
};

function answers(extra: Record<string, Answer> = {}): Record<string, Answer> {
  return {
    get_settings: { value: SETTINGS },
    update_settings: { value: SETTINGS },
    list_audio_devices: { value: [] },
    recording_status: { value: null },
    session_status: { value: SIGNED_IN },
    hotkey_paused: { value: false },
    set_hotkey_paused: { value: true },
    history_list: { value: { items: [], next_before: null } },
    auth_logout: { value: null },
    auth_complete_onboarding: { value: null },
    ...extra,
  };
}

async function open(extra: Record<string, Answer> = {}, config: Omit<FakeHostConfig, "answers"> = {}, storage?: Record<string, string>) {
  const opened = await openPage("/index.html", { host: { answers: answers(extra), ...config }, storage });
  return opened;
}

const shown = (page: Page) => page.locator("[data-screen]").getAttribute("data-screen");
/** The version gate's calls: it lists one item (the home view lists five). */
const gateCalls = async (host: FakeHost) =>
  (await host.calls("history_list")).filter((c) => (c.args as { limit: number }).limit === 1);

const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
/** The account block's button (named by the name it shows, "Cuenta" while collapsed). */
const accountButton = (page: Page) => page.locator(".account-button");

describe("start-up", () => {
  it("starts the six calls together, asks the platform, and hides the splash when the settings answer", async () => {
    // The clock is paused before the page loads: on a busy machine the checks below may take
    // longer than the splash's 4 s fallback in real time.
    const { page, host } = await newPage({
      host: { answers: answers({ get_settings: { held: true } }) },
      pausedAt: new Date(CLOCK_START.getTime() + 1000),
    });
    await page.goto((await pageServer()).origin + "/index.html");
    await host.waitForCall("hotkey_paused");
    const calls = await host.calls();
    // The home view, mounted by the shell, fetches its own data; those calls aside.
    const viewCalls = ["history_list", "history_stats", "list_recording_dates", "list_recordings_for_date"];
    const app = calls.filter((c) => c.channel === "app" && !viewCalls.includes(c.cmd)).map((c) => c.cmd);
    expect(app.slice(0, 5).sort()).toEqual(
      ["get_settings", "hotkey_paused", "list_audio_devices", "recording_status", "session_status"].sort(),
    );
    expect(calls.some((c) => c.channel === "host" && c.cmd === "os:platform")).toBe(true);
    // All were sent before the first of them answered (get_settings is held).
    expect(await page.locator("#splash").getAttribute("class")).not.toContain("is-hiding");
    await host.release("get_settings", { value: SETTINGS });
    await expect.poll(() => page.locator("#splash").getAttribute("class")).toContain("is-hiding");
    await page.clock.runFor(320);
    await expect.poll(() => page.locator("#splash").count()).toBe(0);
  });

  it("hides the splash after 4 s when nothing answers", async () => {
    // The clock is paused before the page loads, so the 4 s count from the shell's mount in page
    // time however long the load takes in real time.
    const { page } = await newPage({
      host: { answers: answers({ get_settings: { held: true }, session_status: { held: true } }) },
      pausedAt: new Date(CLOCK_START.getTime() + 1000),
    });
    await page.goto((await pageServer()).origin + "/index.html");
    await page.waitForSelector("[data-screen]");
    await page.clock.runFor(3990);
    expect(await page.locator("#splash").getAttribute("class")).not.toContain("is-hiding");
    await page.clock.runFor(20);
    await expect.poll(() => page.locator("#splash").getAttribute("class")).toContain("is-hiding");
  });
});

describe("screen choice", () => {
  it.each([
    ["signed out", { session_status: { value: SIGNED_OUT } }, "sign-in"],
    ["session_status failing", { session_status: { error: { kind: "no_network", message: "x" } } }, "sign-in"],
    ["needing onboarding", { session_status: { value: { ...SIGNED_IN, needs_onboarding: true } } }, "onboarding"],
    ["signed in", {}, "shell"],
  ] as const)("%s shows %s", async (_name, extra, want) => {
    const { page } = await open(extra as Record<string, Answer>);
    await expect.poll(() => shown(page)).toBe(want);
    const minimal = want !== "shell";
    expect(await button(page, "Pausar Velno").count()).toBe(minimal ? 1 : 0);
    expect(await page.locator("nav").count()).toBe(minimal ? 0 : 1);
  });

  it("shows the shell without the account block while session_status has not answered", async () => {
    const { page, host } = await open({ session_status: { held: true } });
    await expect.poll(() => shown(page)).toBe("shell");
    expect(await accountButton(page).count()).toBe(0);
    await host.release("session_status", { value: SIGNED_IN });
    await expect.poll(() => accountButton(page).count()).toBe(1);
  });

  it("session-changed moves the window between the screens", async () => {
    const { page, host } = await open();
    await expect.poll(() => shown(page)).toBe("shell");
    await host.emit("session-changed", { ...SIGNED_IN, needs_onboarding: true });
    await expect.poll(() => shown(page)).toBe("onboarding");
    await host.emit("session-changed", SIGNED_OUT);
    await expect.poll(() => shown(page)).toBe("sign-in");
    await host.emit("session-changed", SIGNED_IN);
    await expect.poll(() => shown(page)).toBe("shell");
  });

  it("forced update wins over every other screen and stays", async () => {
    const { page, host } = await open({
      session_status: { value: { ...SIGNED_IN, needs_onboarding: true } },
      history_list: { error: { kind: "upgrade_required", message: "Actualiza la aplicación" } },
    });
    await expect.poll(() => shown(page)).toBe("forced-update");
    const [gate] = await gateCalls(host);
    expect(gate.args).toEqual({ limit: 1, before: null, q: null });
    await host.emit("session-changed", SIGNED_OUT);
    await host.emit("session-changed", SIGNED_IN);
    await page.clock.runFor(100);
    expect(await shown(page)).toBe("forced-update");
    expect(await button(page, "Pausar Velno").count()).toBe(1);
  });

  it("runs the gate every 60 s while signed in, and once after each transcript", async () => {
    const { page, host } = await open();
    await expect.poll(async () => (await gateCalls(host)).length).toBe(1);
    await page.clock.runFor(60_000);
    await expect.poll(async () => (await gateCalls(host)).length).toBe(2);
    await host.emit("transcribed", { result: { text: "hola" } });
    await expect.poll(async () => (await gateCalls(host)).length).toBe(3);
    await host.emit("session-changed", SIGNED_OUT);
    await expect.poll(() => shown(page)).toBe("sign-in");
    await page.clock.runFor(180_000);
    expect(await gateCalls(host)).toHaveLength(3);
  });
});

describe("events", () => {
  it("follows the pause state, the notes shortcut and the comments flag", async () => {
    const { page, host } = await open({}, {}, { "velno.lab.comentarios": "1" });
    await expect.poll(() => shown(page)).toBe("shell");
    await host.emit("hotkey-status-changed", { paused: true });
    await expect.poll(() => button(page, "Reanudar la escucha").count()).toBe(1);
    await host.emit("note-shortcut-pressed", {});
    await expect.poll(() => page.locator("main").getAttribute("data-view")).toBe("comentarios");
    expect(await button(page, "Comentarios").getAttribute("aria-current")).toBe("page");
    // The settings' experiments tab turns the flag off: back home, and the button goes.
    await page.evaluate(() => {
      localStorage.removeItem("velno.lab.comentarios");
      window.dispatchEvent(new Event("velno-lab-changed"));
    });
    await expect.poll(() => page.locator("main").getAttribute("data-view")).toBe("home");
    expect(await button(page, "Comentarios").count()).toBe(0);
    await host.emit("note-shortcut-pressed", {});
    await page.clock.runFor(50);
    expect(await page.locator("main").getAttribute("data-view")).toBe("home");
  });

  it("registers one handler per event and keeps them", async () => {
    const { page, host } = await open();
    await expect.poll(() => shown(page)).toBe("shell");
    for (const name of ["recording-started", "recording-stopped", "transcribed", "note-shortcut-pressed", "session-changed"]) {
      expect(await host.listenerCount(name), name).toBe(1);
    }
    expect(await host.listenerCount("host:window-resized")).toBe(1);
  });
});

describe("sign-out and the listening toggles", () => {
  it("signs out from the account menu even when auth_logout fails; the next sign-in starts on the home, the collapse kept", async () => {
    const { page, host } = await open({ auth_logout: { error: { kind: "no_network", message: "x" } } });
    await expect.poll(() => shown(page)).toBe("shell");
    await button(page, "Perfil").click();
    await button(page, "Cerrar menú").click();
    await accountButton(page).click();
    await page.getByRole("menuitem", { name: "Cerrar sesión" }).click();
    await expect.poll(() => shown(page)).toBe("sign-in");
    expect(await host.calls("auth_logout")).toHaveLength(1);
    await host.emit("session-changed", SIGNED_IN);
    await expect.poll(() => shown(page)).toBe("shell");
    expect(await page.locator("main").getAttribute("data-view")).toBe("home");
    expect(await button(page, "Abrir menú").count()).toBe(1);
  });

  it("the title bar's toggle sends the opposite and shows the answer; a failure changes nothing", async () => {
    const { page, host } = await open();
    await expect.poll(() => shown(page)).toBe("shell");
    await button(page, "Silenciar la escucha (pausar atajos)").click();
    await expect.poll(() => button(page, "Reanudar la escucha").count()).toBe(1);
    expect((await host.calls("set_hotkey_paused")).map((c) => c.args)).toEqual([{ paused: true }]);
    await host.answer("set_hotkey_paused", { error: { kind: "unexpected", message: "x" } });
    await button(page, "Reanudar la escucha").click();
    await host.waitForCall("set_hotkey_paused", 2);
    expect((await host.calls("set_hotkey_paused"))[1].args).toEqual({ paused: false });
    expect(await button(page, "Reanudar la escucha").count()).toBe(1);
  });

  it("the minimal title bar asks, toggles and follows the pause state on its own", async () => {
    const { page, host } = await open({
      session_status: { value: SIGNED_OUT },
      hotkey_paused: { value: true },
      set_hotkey_paused: { value: false },
    });
    await expect.poll(() => button(page, "Reanudar Velno").count()).toBe(1);
    await button(page, "Reanudar Velno").click();
    await expect.poll(() => button(page, "Pausar Velno").count()).toBe(1);
    expect((await host.calls("set_hotkey_paused")).map((c) => c.args)).toEqual([{ paused: false }]);
    await host.emit("hotkey-status-changed", { paused: true });
    await expect.poll(() => button(page, "Reanudar Velno").count()).toBe(1);
  });
});

describe("window chrome", () => {
  async function barPoint(page: Page) {
    const space = await box(page.locator(".title-bar-space").first());
    return { x: space.x + 20, y: space.y + space.height / 2 };
  }

  it("drags by the bar, maximizes on its double click, and leaves the buttons to themselves", async () => {
    const { page, host } = await open();
    await expect.poll(() => shown(page)).toBe("shell");
    const { x, y } = await barPoint(page);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 30, y + 10);
    await page.mouse.up();
    await page.mouse.dblclick(x, y);
    await button(page, "Notificaciones").dblclick();
    await page.mouse.click(x, y, { button: "right" });
    await expect.poll(async () => (await host.logs()).window.map((w) => w.op)).toEqual(["start_dragging", "toggle_maximize"]);
  });

  it("asks the maximized state at mount and after each resize", async () => {
    const { page, host } = await open({}, { maximized: true });
    await expect.poll(() => button(page, "Restaurar").count()).toBe(1);
    await host.setMaximized(false);
    await host.emit("host:window-resized", { width: 980, height: 660 });
    await expect.poll(() => button(page, "Maximizar").count()).toBe(1);
    await button(page, "Maximizar").click();
    await button(page, "Minimizar").click();
    await button(page, "Cerrar").click();
    await expect.poll(async () => (await host.logs()).window.map((w) => w.op)).toEqual(["toggle_maximize", "minimize", "close"]);
    const sizes = await page.locator(".window-button").evaluateAll((els) => els.map((e) => [e.clientWidth, e.clientHeight]));
    expect(sizes).toEqual([[48, 39], [48, 39], [48, 39]]); // 40 px bar less its 1 px border
  });

  it("on linux, eight resize zones on the edges and corners start a resize in their direction", async () => {
    const { page, host } = await open();
    await expect.poll(() => page.locator(".resize-zone").count()).toBe(8);
    const zones = await page.locator(".resize-zone").evaluateAll((els) =>
      els.map((e) => {
        const r = e.getBoundingClientRect();
        const s = getComputedStyle(e);
        return [e.getAttribute("data-direction"), r.x, r.y, r.width, r.height, s.cursor, s.zIndex];
      }),
    );
    expect(zones).toEqual([
      ["North", 0, 0, 980, 6, "ns-resize", "9999"],
      ["South", 0, 654, 980, 6, "ns-resize", "9999"],
      ["West", 0, 0, 6, 660, "ew-resize", "9999"],
      ["East", 974, 0, 6, 660, "ew-resize", "9999"],
      ["NorthWest", 0, 0, 12, 12, "nwse-resize", "9999"],
      ["NorthEast", 968, 0, 12, 12, "nesw-resize", "9999"],
      ["SouthWest", 0, 648, 12, 12, "nesw-resize", "9999"],
      ["SouthEast", 968, 648, 12, 12, "nwse-resize", "9999"],
    ]);
    await page.mouse.move(970, 655);
    await page.mouse.down();
    await page.mouse.up();
    await page.mouse.move(500, 2);
    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(async () => (await host.logs()).window.map((w) => [w.op, w.args])).toEqual([
      ["start_resize_dragging", { direction: "SouthEast" }],
      ["start_resize_dragging", { direction: "North" }],
    ]);
  });

  it("on windows, no resize zones", async () => {
    const { page } = await open({}, { platform: "windows" });
    await expect.poll(() => shown(page)).toBe("shell");
    await page.clock.runFor(50);
    expect(await page.locator(".resize-zone").count()).toBe(0);
  });

  it("the sidebar: items, current view, collapse to 56 px with tooltips, and the footer", async () => {
    const { page } = await open();
    await expect.poll(() => accountButton(page).count()).toBe(1);
    const nav = page.locator("nav");
    expect(await nav.getByRole("button").allTextContents()).toEqual(["Inicio", "Historial", "Analíticas", "Perfil", "Diccionario", "Inyecciones"]);
    expect(await nav.getByRole("button", { name: "Inicio" }).getAttribute("aria-current")).toBe("page");
    await nav.getByRole("button", { name: "Analíticas" }).click();
    expect(await nav.getByRole("button", { name: "Analíticas" }).getAttribute("aria-current")).toBe("page");
    expect(await page.locator(".sidebar-footer button").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")))).toEqual(["Ayuda", "Ajustes"]);
    expect(await page.locator("aside").evaluate((e) => e.getBoundingClientRect().width)).toBe(240);
    await screenshot(page, "shell-expanded");
    await button(page, "Cerrar menú").click();
    await page.clock.runFor(400);
    await expect.poll(() => page.locator("aside").evaluate((e) => e.getBoundingClientRect().width)).toBe(56);
    expect(await nav.getByRole("button", { name: "Perfil" }).getAttribute("data-tooltip")).toBe("Perfil");
    expect(await button(page, "Velno").textContent()).toBe("V.");
    await screenshot(page, "shell-collapsed");
  });

  it("the account menu opens above the button and closes on Escape and on a press outside", async () => {
    const { page } = await open({}, {}, { "velno.profile.name": "lucía" });
    await expect.poll(() => accountButton(page).count()).toBe(1);
    expect(await page.locator(".account-avatar").textContent()).toBe("L");
    // Named by what it shows, so a person can call it by the name they read.
    expect(await accountButton(page).evaluate((b) => b.getAttribute("aria-label"))).toBeNull();
    expect(await button(page, "lucía").getAttribute("aria-haspopup")).toBe("menu");
    await accountButton(page).click();
    const menu = page.getByRole("menu");
    expect(await menu.textContent()).toBe("lucíalucia@example.esAjustesCerrar sesión");
    const [menuBox, buttonBox] = [await box(menu), await box(accountButton(page))];
    expect(menuBox.y + menuBox.height).toBeLessThanOrEqual(buttonBox.y);
    expect(menuBox.width).toBe(240 - 16);
    await page.keyboard.press("Escape");
    expect(await menu.count()).toBe(0);
    await accountButton(page).click();
    await page.mouse.click(600, 300);
    expect(await menu.count()).toBe(0);
    // Collapsed: 240 px wide from the window's left edge.
    await button(page, "Cerrar menú").click();
    await accountButton(page).click();
    const collapsed = await box(menu);
    expect([collapsed.x, collapsed.width]).toEqual([0, 240]);
  });

  it("the notifications popover: empty list, Escape, and a press outside (also on the bar's toggle)", async () => {
    const { page } = await open();
    await expect.poll(() => shown(page)).toBe("shell");
    const bell = button(page, "Notificaciones");
    expect(await bell.locator(".icon-button-dot").count()).toBe(0);
    await bell.click();
    const dialog = page.getByRole("dialog", { name: "Notificaciones" });
    expect(await dialog.textContent()).toBe("NotificacionesTodo en orden.Te aviso aquí si algo necesita tu atención.");
    const [d, b] = [await box(dialog), await box(bell)];
    expect(d.width).toBe(288);
    expect(Math.round(d.x + d.width)).toBe(Math.round(b.x + b.width));
    expect(d.y).toBeGreaterThan(b.y + b.height);
    await screenshot(page, "notifications-open");
    await page.keyboard.press("Escape");
    expect(await dialog.count()).toBe(0);
    await bell.click();
    await page.mouse.move(...(await centre(page, "Silenciar la escucha (pausar atajos)")));
    await page.mouse.down();
    expect(await dialog.count()).toBe(0);
  });

  it("the wordmark plays once per click and ends as it began", async () => {
    const { page } = await open();
    await expect.poll(() => shown(page)).toBe("shell");
    const mark = button(page, "Velno");
    await mark.click();
    expect(await mark.getAttribute("data-phase")).toBe("type");
    // The script for "Velno" takes 2,706 ms, then 80 ms to the waves.
    await page.clock.runFor(3000);
    expect(await mark.getAttribute("data-phase")).toBe("waves");
    expect(await mark.locator(".wordmark-bar").count()).toBe(16);
    await page.clock.runFor(2300);
    await expect.poll(() => mark.getAttribute("data-phase")).toBe("idle");
    expect(await mark.textContent()).toBe("Velno.");
  });
});

async function centre(page: Page, name: string): Promise<[number, number]> {
  const b = await box(button(page, name));
  return [b.x + b.width / 2, b.y + b.height / 2];
}
