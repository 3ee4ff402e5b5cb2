// The settings overlay and its chord recorder in Chromium: each tab, the patches through the
// shell's write-back, the capture with its refusals, the folder button, the account tab.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { box, openPage, screenshot } from "../browser";
import type { Answer } from "../fakeHost";
import { fn, mountComponent } from "../harness";
import { pauseClock } from "../pages/historyFixtures";

const SETTINGS = {
  version: 1,
  hotkey: "Ctrl+Space",
  input_device: null as string | null,
  language: "es",
  autostart: false,
  theme: "light",
  delete_audio_after_send: false,
  audio_retention_days: null,
  api_base: null,
  last_seen_review_version: 0,
};
const DEVICES = [
  { name: "Micro USB", is_default: false },
  { name: "Interno", is_default: true },
];

function shellAnswers(extra: Record<string, Answer> = {}): Record<string, Answer> {
  return {
    get_settings: { value: SETTINGS },
    update_settings: { value: SETTINGS },
    list_audio_devices: { value: DEVICES },
    recording_status: { value: null },
    session_status: { value: { logged_in: true, email: "lucia@example.es", needs_onboarding: false } },
    hotkey_paused: { value: false },
    history_list: { value: { items: [], next_before: null } },
    list_recording_dates: { value: [] },
    history_stats: { error: { kind: "no_network", message: "sin red" } },
    auth_logout: { value: null },
    ...extra,
  };
}

const openShell = (extra: Record<string, Answer> = {}, storage?: Record<string, string>, platform?: string) =>
  openPage("/index.html", { host: { answers: shellAnswers(extra), platform }, storage });

const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const overlay = (page: Page) => page.getByRole("dialog", { name: "Ajustes" });
const tabButton = (page: Page, name: string) => overlay(page).getByRole("button", { name, exact: true });
// Its name changes while it captures: found by its place.
const recorder = (page: Page) => page.locator(".hotkey-recorder-button");

async function openOverlay(page: Page) {
  await button(page, "Ajustes").first().click();
  await overlay(page).waitFor();
}

/** The overlay mounted alone, with recording callbacks for the shell's operations. */
const mountOverlay = (props: Record<string, unknown> = {}, storage?: Record<string, string>) =>
  mountComponent(
    "views/Ajustes/AjustesModal",
    {
      settings: SETTINGS,
      devices: DEVICES,
      patch: fn("patch"),
      account: { name: "Lucía", email: "lucia@example.es" },
      signOut: fn("signOut"),
      onClose: fn("onClose"),
      ...props,
    },
    { host: { answers: { user_data_dir: { value: "/home/lucia/.local/share/Velno" } } }, storage },
  );

describe("the overlay", () => {
  it("has four tabs with their titles, opens on General every time and closes three ways", async () => {
    const { page } = await openShell();
    await expect.poll(() => button(page, "Ajustes").count()).toBeGreaterThan(0);
    for (const close of ["backdrop", "button", "escape"] as const) {
      await openOverlay(page);
      expect(await overlay(page).locator("h2").textContent()).toBe("General");
      expect(await tabButton(page, "General").getAttribute("aria-current")).toBe("page");
      await tabButton(page, "Pruebas").click();
      expect(await overlay(page).locator("h2").textContent()).toBe("Pruebas");
      expect(await tabButton(page, "General").getAttribute("aria-current")).toBeNull();
      if (close === "backdrop") await page.getByTestId("ajustes-backdrop").click({ position: { x: 20, y: 300 } });
      if (close === "button") await button(page, "Cerrar ajustes").click();
      if (close === "escape") await page.keyboard.press("Escape");
      await expect.poll(() => overlay(page).count(), { message: close }).toBe(0);
    }
    await openOverlay(page);
    const tabs = [
      ["General", "Lo del día a día: tu voz, tus atajos y cómo se ve."],
      ["Privacidad", "Lo tuyo es tuyo. Esto es lo que Velno guarda, y dónde."],
      ["Cuenta", "Quién eres para Velno."],
      ["Pruebas", "El cuarto de los experimentos."],
    ];
    expect(await overlay(page).locator("nav button").allTextContents()).toEqual(tabs.map(([t]) => t));
    for (const [title, subtitle] of tabs) {
      await tabButton(page, title).click();
      expect(await overlay(page).locator("h2").textContent()).toBe(title);
      expect(await overlay(page).locator(".ajustes-subtitle").textContent()).toBe(subtitle);
    }
    expect(await button(page, "Cerrar ajustes").getAttribute("data-tooltip")).toBe("Cerrar");
  });

  it("waits for the settings in General while the other tabs work", async () => {
    const { page, host } = await openShell({ get_settings: { held: true } });
    await openOverlay(page);
    expect(await overlay(page).locator(".ajustes-readable").innerText()).toContain("Un segundo…");
    expect(await overlay(page).getByRole("combobox").count()).toBe(0);
    await tabButton(page, "Pruebas").click();
    await page.getByRole("switch", { name: "Activar Comentarios" }).click();
    expect(await page.evaluate(() => localStorage.getItem("velno.lab.comentarios"))).toBe("1");
    await tabButton(page, "General").click();
    await host.release("get_settings", { value: SETTINGS });
    await expect.poll(() => overlay(page).getByRole("combobox", { name: "Micrófono" }).count()).toBe(1);
    expect(await overlay(page).locator(".ajustes-section-title").allTextContents()).toEqual(["Voz", "Atajos", "Apariencia y arranque"]);
  });
});

describe("general tab through the shell's write-back", () => {
  it("shows each change at once and writes the merged settings once, 400 ms after the last change", async () => {
    const stored = { ...SETTINGS, input_device: "Micro USB", theme: "dark", autostart: true };
    const { page, host } = await openShell({ update_settings: { value: stored } });
    await openOverlay(page);
    const mic = overlay(page).getByRole("combobox", { name: "Micrófono" });
    expect(await mic.locator("option").allTextContents()).toEqual(["Predeterminado del sistema", "Micro USB", "Interno (predeterminado)"]);
    expect(await mic.inputValue()).toBe("");
    await pauseClock(page);
    await mic.selectOption("Micro USB");
    await overlay(page).getByRole("radio", { name: "Oscuro" }).click();
    const autostart = page.getByRole("switch", { name: "Arrancar al iniciar el sistema" });
    await autostart.click();
    // On screen before anything is stored.
    expect(await mic.inputValue()).toBe("Micro USB");
    expect(await overlay(page).getByRole("radio", { name: "Oscuro" }).getAttribute("aria-checked")).toBe("true");
    expect(await overlay(page).getByRole("radio", { name: "Claro" }).getAttribute("aria-checked")).toBe("false");
    expect(await autostart.getAttribute("aria-checked")).toBe("true");
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
    await page.clock.runFor(399);
    expect(await host.calls("update_settings")).toHaveLength(0);
    await page.clock.runFor(1);
    const writes = await host.waitForCall("update_settings");
    await page.clock.runFor(1000);
    expect(await host.calls("update_settings")).toHaveLength(1);
    expect(writes[0].args).toEqual({ newSettings: stored });
    expect(await overlay(page).getByRole("radiogroup", { name: "Tema" }).count()).toBe(1);
    expect(await overlay(page).locator(".ajustes-row-hint").nth(2).textContent()).toBe('En "Sistema", Velno sigue la preferencia de tu equipo.');
  });

  it("stores the system default as null", async () => {
    const withDevice = { ...SETTINGS, input_device: "Interno" };
    const { page, host } = await openShell({ get_settings: { value: withDevice }, update_settings: { value: SETTINGS } });
    await openOverlay(page);
    const mic = overlay(page).getByRole("combobox", { name: "Micrófono" });
    expect(await mic.inputValue()).toBe("Interno");
    await mic.selectOption({ label: "Predeterminado del sistema" });
    const [write] = await host.waitForCall("update_settings");
    expect((write.args as { newSettings: typeof SETTINGS }).newSettings.input_device).toBeNull();
  });
});

describe("a change that could not be saved", () => {
  const DARK = { ...SETTINGS, theme: "dark" };
  it.each([
    [
      "no space",
      "I/O error: No space left on device (os error 28)",
      "No hemos podido guardar el cambio: el disco está lleno. Lo dejamos como estaba; libera algo de espacio y vuelve a probar.",
    ],
    [
      "no permission",
      "I/O error: Permission denied (os error 13)",
      "No hemos podido guardar el cambio: tu equipo no nos deja escribir en la carpeta de ajustes. Lo dejamos como estaba; revisa sus permisos y vuelve a probar.",
    ],
  ])("shows the value that is kept and says why (%s), until a change is stored", async (name, message, notice) => {
    const { page, host } = await openShell({
      get_settings: { value: DARK },
      update_settings: { error: { kind: "io", message } },
    });
    await openOverlay(page);
    const radio = (name: string) => overlay(page).getByRole("radio", { name });
    await expect.poll(() => radio("Oscuro").getAttribute("aria-checked")).toBe("true");
    await pauseClock(page);
    await radio("Claro").click();
    expect(await radio("Claro").getAttribute("aria-checked")).toBe("true");
    await page.clock.runFor(400);
    await host.waitForCall("update_settings");
    const alert = overlay(page).getByRole("alert");
    await expect.poll(() => alert.textContent()).toBe(notice);
    expect(await radio("Oscuro").getAttribute("aria-checked")).toBe("true");
    expect(await radio("Claro").getAttribute("aria-checked")).toBe("false");
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
    await screenshot(page, `settings-not-saved-${name.replace(" ", "-")}`);

    const stored = { ...DARK, autostart: true };
    await host.answer("update_settings", { value: stored });
    await page.getByRole("switch", { name: "Arrancar al iniciar el sistema" }).click();
    await page.clock.runFor(400);
    await host.waitForCall("update_settings", 2);
    await expect.poll(() => alert.count()).toBe(0);
  });
});

describe("a start-up switch the system refuses", () => {
  it.each([
    [
      "on, the entry cannot be written",
      false,
      "I/O error: autostart entry not changed: write /home/lucia/.config/autostart/com.velno.app.desktop: I/O error: Permission denied (os error 13)",
      "No hemos podido guardar el cambio: tu equipo no nos deja escribir en la carpeta de arranque automático. Lo dejamos como estaba; revisa sus permisos y vuelve a probar.",
    ],
    [
      "off, the entry cannot be removed",
      true,
      "I/O error: autostart entry not changed: remove /home/lucia/.config/autostart/com.velno.app.desktop: Input/output error (os error 5)",
      "No hemos podido guardar el cambio: el arranque al iniciar el sistema no se ha podido cambiar. Lo dejamos como estaba; vuelve a probar en un momento.",
    ],
  ])("goes back to what is true and says why (%s)", async (_name, before, message, notice) => {
    const kept = { ...SETTINGS, autostart: before };
    const { page, host } = await openShell({
      get_settings: { value: kept },
      update_settings: { error: { kind: "io", message } },
    });
    await openOverlay(page);
    const toggle = page.getByRole("switch", { name: "Arrancar al iniciar el sistema" });
    await expect.poll(() => toggle.getAttribute("aria-checked")).toBe(String(before));
    await pauseClock(page);
    await toggle.click();
    expect(await toggle.getAttribute("aria-checked")).toBe(String(!before));
    await page.clock.runFor(400);
    const [write] = await host.waitForCall("update_settings");
    expect((write.args as { newSettings: typeof SETTINGS }).newSettings.autostart).toBe(!before);
    const alert = overlay(page).getByRole("alert");
    await expect.poll(() => alert.textContent()).toBe(notice);
    expect(await toggle.getAttribute("aria-checked")).toBe(String(before));
  });
});

describe("chord recorder", () => {
  it("captures, refuses a chord that would block typing, one every application needs or the notes, keeps the overlay open on Escape, resets", async () => {
    // On Windows, in Windows' words.
    const { page, host } = await openShell({ update_settings: { value: { ...SETTINGS, hotkey: "Ctrl+Alt+KeyK" } } }, undefined, "windows");
    await openOverlay(page);
    const rec = recorder(page);
    expect(await rec.getAttribute("aria-label")).toBe("Ctrl + Espacio: atajo actual. Pulsa para cambiarlo");
    expect(await rec.getAttribute("data-tooltip")).toBe("Cambiar atajo");
    expect(await button(page, "Restablecer").count()).toBe(0);
    await rec.click();
    expect(await rec.innerText()).toBe("Pulsa la combinación…");
    expect(await rec.getAttribute("aria-label")).toBe("Pulsa la combinación…");
    expect(await rec.evaluate((e) => e === document.activeElement)).toBe(true);
    await page.keyboard.press("Shift");
    expect(await rec.innerText()).toBe("Pulsa la combinación…");
    const refusal = overlay(page).getByRole("alert");
    expect(await refusal.count()).toBe(0);
    for (const [keys, reason] of [
      ["KeyD", "Hacen falta dos teclas: una de control (Ctrl o Alt) y otra más."],
      ["F5", "Hacen falta dos teclas: una de control (Ctrl o Alt) y otra más."],
      ["Space", "Hacen falta dos teclas: una de control (Ctrl o Alt) y otra más."],
      ["Shift+KeyD", "Necesita Ctrl o Alt — solo Shift o Windows no vale."],
      ["Control+Shift+Space", "Ese atajo ya abre las notas. Prueba otra combinación."],
      ["Control+KeyC", "Ese ya lo usa medio Windows. Prueba otra combinación."],
      ["Control+KeyV", "Ese ya lo usa medio Windows. Prueba otra combinación."],
      ["Alt+F4", "Ese ya lo usa medio Windows. Prueba otra combinación."],
      ["Control+Shift+KeyV", "Ese ya lo usa medio Windows. Prueba otra combinación."],
    ]) {
      await page.keyboard.press(keys);
      expect(await refusal.textContent(), keys).toBe(reason);
      expect(await rec.innerText(), keys).toBe("Pulsa la combinación…");
    }
    // Escape ends the capture only: the overlay's own Escape never hears it.
    await page.keyboard.press("Escape");
    expect(await overlay(page).count()).toBe(1);
    expect(await refusal.count()).toBe(0);
    expect(await rec.getAttribute("aria-label")).toBe("Ctrl + Espacio: atajo actual. Pulsa para cambiarlo");
    // Losing the focus ends it too.
    await rec.click();
    await overlay(page).locator("h2").click();
    expect(await rec.getAttribute("aria-label")).toBe("Ctrl + Espacio: atajo actual. Pulsa para cambiarlo");
    expect(await rec.locator("kbd").allTextContents()).toEqual(["Ctrl", "Espacio"]);
    await page.clock.runFor(1000);
    expect(await host.calls("update_settings")).toHaveLength(0);

    await rec.click();
    await page.keyboard.press("Control+Alt+KeyK");
    expect(await rec.getAttribute("aria-label")).toBe("Ctrl + Alt + K: atajo actual. Pulsa para cambiarlo");
    expect(await rec.locator("kbd").allTextContents()).toEqual(["Ctrl", "Alt", "K"]);
    const [write] = await host.waitForCall("update_settings");
    expect((write.args as { newSettings: typeof SETTINGS }).newSettings.hotkey).toBe("Ctrl+Alt+KeyK");
    // With a chord other than the default, "Restablecer" sends the default without a check.
    await host.answer("update_settings", { value: SETTINGS });
    await button(page, "Restablecer").click();
    await host.waitForCall("update_settings", 2);
    expect(((await host.calls("update_settings"))[1].args as { newSettings: typeof SETTINGS }).newSettings.hotkey).toBe("Ctrl+Space");
    expect(await button(page, "Restablecer").count()).toBe(0);
  });

  it("sends the chord text with the modifiers in order and hides the reset while capturing", async () => {
    const { page, calls } = await mountOverlay({ settings: { ...SETTINGS, hotkey: "Alt+KeyD" } });
    expect(await button(page, "Restablecer").count()).toBe(1);
    await recorder(page).click();
    expect(await button(page, "Restablecer").count()).toBe(0);
    await page.keyboard.press("Shift+Alt+Control+KeyP");
    expect(await calls("patch")).toEqual([[{ hotkey: "Ctrl+Shift+Alt+KeyP" }]]);
    // The chord shown is the one the settings hold: the mounted overlay's copy did not change.
    expect(await recorder(page).getAttribute("aria-label")).toBe("Alt + D: atajo actual. Pulsa para cambiarlo");
    await button(page, "Restablecer").click();
    expect((await calls("patch"))[1]).toEqual([{ hotkey: "Ctrl+Space" }]);
    expect(await calls("onClose")).toEqual([]);
  });
});

describe("a chord the desktop refuses", () => {
  const TAKEN = "cannot register Ctrl+Alt+KeyK: another application holds this key combination (BadAccess)";
  const CHORD_TAKEN = "No hemos podido cambiar el atajo: otra aplicación ya usa esa combinación. Sigue valiendo el de antes; prueba con otra.";
  it.each([
    ["alone", { kind: "config", message: `invalid configuration: register shortcut: ${TAKEN}` }, SETTINGS, CHORD_TAKEN],
    [
      "with the autostart's refusal",
      {
        kind: "io",
        message: `I/O error: autostart entry not changed: write /home/lucia/.config/autostart/com.velno.app.desktop: I/O error: Permission denied (os error 13); register shortcut: ${TAKEN}`,
      },
      SETTINGS,
      "No hemos podido guardar el cambio: tu equipo no nos deja escribir en la carpeta de arranque automático. Lo dejamos como estaba; revisa sus permisos y vuelve a probar. " +
        CHORD_TAKEN,
    ],
  ])("is told (%s), and the chord in effect shows again", async (name, error, stored, notice) => {
    const { page, host } = await openShell({ update_settings: { error }, set_hotkey_paused: { value: false } });
    await openOverlay(page);
    const rec = recorder(page);
    await expect.poll(() => rec.getAttribute("aria-label")).toBe("Ctrl + Espacio: atajo actual. Pulsa para cambiarlo");
    await pauseClock(page);
    if (name !== "alone") await page.getByRole("switch", { name: "Arrancar al iniciar el sistema" }).click();
    await rec.click();
    await page.keyboard.press("Control+Alt+KeyK");
    expect(await rec.getAttribute("aria-label")).toBe("Ctrl + Alt + K: atajo actual. Pulsa para cambiarlo");
    await page.clock.runFor(400);
    const [write] = await host.waitForCall("update_settings");
    expect((write.args as { newSettings: typeof SETTINGS }).newSettings.hotkey).toBe("Ctrl+Alt+KeyK");
    await expect.poll(() => overlay(page).getByRole("alert").textContent()).toBe(notice);
    // The page reads back what is stored: the chord that still works.
    await expect.poll(() => rec.getAttribute("aria-label")).toBe(`Ctrl + Espacio: atajo actual. Pulsa para cambiarlo`);
    expect(stored.hotkey).toBe("Ctrl+Space");
    await screenshot(page, `settings-chord-refused-${name === "alone" ? "alone" : "with-autostart"}`);
  });
});

describe("the recorder and Velno's own shortcuts", () => {
  const pauses = async (host: { calls(cmd: string): Promise<{ args: unknown }[]> }) =>
    (await host.calls("set_hotkey_paused")).map((c) => (c.args as { paused: boolean }).paused);

  it.each([
    ["running", false],
    ["paused by the person", true],
  ])("are paused while it captures and put back as they were (%s); the pause control keeps the person's state", async (_name, before) => {
    const { page, host } = await openShell({ hotkey_paused: { value: before }, set_hotkey_paused: { value: true } });
    await openOverlay(page);
    const pauseControl = () => page.locator(".title-bar button[aria-pressed]").first().getAttribute("aria-label");
    const shown = before ? "Reanudar la escucha" : "Silenciar la escucha (pausar atajos)";
    await expect.poll(pauseControl).toBe(shown);
    const rec = recorder(page);
    await rec.click();
    await expect.poll(() => pauses(host)).toEqual([true]);
    expect(await pauseControl()).toBe(shown);
    // The current chord and the notes chord now reach the recorder.
    await page.keyboard.press("Control+Shift+Space");
    expect(await overlay(page).getByRole("alert").textContent()).toBe("Ese atajo ya abre las notas. Prueba otra combinación.");
    await host.answer("set_hotkey_paused", { value: before });
    await page.keyboard.press("Control+Space");
    expect(await rec.getAttribute("aria-label")).toBe("Ctrl + Espacio: atajo actual. Pulsa para cambiarlo");
    await expect.poll(() => pauses(host)).toEqual([true, before]);
    await expect.poll(pauseControl).toBe(shown);

    // Each way a capture ends puts them back: Escape, and the overlay closing under it.
    await rec.click();
    await expect.poll(() => pauses(host)).toEqual([true, before, true]);
    await page.keyboard.press("Escape");
    await expect.poll(() => pauses(host)).toEqual([true, before, true, before]);
    await rec.click();
    await expect.poll(() => pauses(host)).toHaveLength(5);
    await page.getByTestId("ajustes-backdrop").click({ position: { x: 20, y: 300 } });
    await expect.poll(() => overlay(page).count()).toBe(0);
    await expect.poll(() => pauses(host)).toEqual([true, before, true, before, true, before]);
  });
});

describe("the chord capture and the keyboard", () => {
  it("says Esc cancels, and lets Tab and Shift+Tab move on without a chord or a refusal", async () => {
    const { page, host } = await openShell();
    await openOverlay(page);
    const rec = recorder(page);
    const focusedName = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent?.trim());
    const capturing = () => rec.evaluate((e) => e.classList.contains("is-capturing"));
    const hint = overlay(page).locator(".hotkey-recorder-hint");
    await pauseClock(page);
    for (const [keys, next] of [
      ["Tab", "Claro"],
      ["Shift+Tab", "Micrófono"],
    ]) {
      await rec.focus();
      await page.keyboard.press("Enter");
      expect(await capturing(), keys).toBe(true);
      // The capture says how to leave it, and the button carries it as its description.
      expect(await hint.textContent()).toBe("Esc para cancelar");
      expect(await rec.getAttribute("aria-describedby")).toBe(await hint.getAttribute("id"));
      await page.keyboard.press(keys);
      expect(await capturing(), keys).toBe(false);
      expect(await focusedName(), keys).toBe(next);
      expect(await overlay(page).getByRole("alert").count(), keys).toBe(0);
      expect(await hint.count(), keys).toBe(0);
    }
    // Escape cancels and keeps the focus on the chord.
    await rec.focus();
    await page.keyboard.press("Enter");
    await page.keyboard.press("Escape");
    expect(await capturing()).toBe(false);
    expect(await rec.evaluate((e) => e === document.activeElement)).toBe(true);
    // Tab with Ctrl is a chord like any other: Ctrl+Tab is checked (and refused as every
    // application's), Ctrl+Shift+Tab taken.
    await page.keyboard.press("Enter");
    await page.keyboard.press("Control+Tab");
    expect(await capturing()).toBe(true);
    expect(await overlay(page).getByRole("alert").textContent()).toBe("Ese ya lo usa medio Linux. Prueba otra combinación.");
    await page.keyboard.press("Control+Shift+Tab");
    expect(await rec.getAttribute("aria-label")).toBe("Ctrl + Shift + Tab: atajo actual. Pulsa para cambiarlo");
    await page.clock.runFor(1000);
    expect((await host.calls("update_settings")).map((c) => (c.args as { newSettings: typeof SETTINGS }).newSettings.hotkey)).toEqual(["Ctrl+Shift+Tab"]);
  });
});

describe("the theme choice", () => {
  it("is one Tab stop on the checked radio, and the arrow keys move and choose, around its ends", async () => {
    const { page, calls } = await mountOverlay({ settings: { ...SETTINGS, theme: "light" } });
    const radios = overlay(page).getByRole("radio");
    expect(await radios.allTextContents()).toEqual(["Sistema", "Claro", "Oscuro"]);
    expect(await radios.evaluateAll((els) => els.map((e) => (e as HTMLElement).tabIndex))).toEqual([-1, 0, -1]);
    // Tab from the chord lands on the checked radio, and the next Tab leaves the group.
    await recorder(page).focus();
    await page.keyboard.press("Tab");
    const focusedText = () => page.evaluate(() => document.activeElement?.textContent?.trim());
    expect(await focusedText()).toBe("Claro");
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Arrancar al iniciar el sistema");
    await page.keyboard.press("Shift+Tab");
    expect(await focusedText()).toBe("Claro");
    for (const [key, to, theme] of [
      ["ArrowRight", "Oscuro", "dark"],
      ["ArrowDown", "Sistema", "system"],
      ["ArrowLeft", "Oscuro", "dark"],
      ["ArrowUp", "Claro", "light"],
      ["ArrowUp", "Sistema", "system"],
    ]) {
      await page.keyboard.press(key);
      expect(await focusedText(), key).toBe(to);
      expect((await calls("patch")).at(-1), key).toEqual([{ theme }]);
    }
    expect(await calls("patch")).toHaveLength(5);
  });

  it("follows the stored theme in the shell: the checked radio is the stop and the page's theme changes", async () => {
    const { page } = await openShell({ update_settings: { value: { ...SETTINGS, theme: "dark" } } });
    await openOverlay(page);
    const radio = (name: string) => overlay(page).getByRole("radio", { name });
    await radio("Claro").focus();
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
    expect(await radio("Oscuro").getAttribute("aria-checked")).toBe("true");
    expect(await radio("Oscuro").getAttribute("tabindex")).toBe("0");
    expect(await radio("Claro").getAttribute("tabindex")).toBe("-1");
    expect(await radio("Oscuro").evaluate((e) => e === document.activeElement)).toBe(true);
  });
});

describe("privacy tab", () => {
  const PARAGRAPH = (recordings: string, logs: string) =>
    "Tu dictado se procesa en el servidor europeo de Velno (RGPD) y el audio se borra tras transcribir —tanto en el servidor como en tu equipo—: " +
    `no guardamos grabaciones. En tu equipo se queda solo el historial de texto, en ${recordings}. Los logs en ` +
    `${logs} nunca contienen texto transcrito — solo metadatos (códigos HTTP, latencia, modelo).`;

  const ACCOUNT_FOLDER: Answer = { value: "/home/lucia/.local/share/Velno/users/u_7f3a-91/recordings" };
  const NO_ACCOUNT: Answer = { error: { kind: "config", message: "invalid configuration: no active account for user-scoped local storage" } };
  it.each([
    ["windows", ACCOUNT_FOLDER, "%APPDATA%\\Velno\\recordings\\", "%APPDATA%\\Velno\\logs\\"],
    // The signed-in account's own folder, as the host names it.
    ["linux", ACCOUNT_FOLDER, "/home/lucia/.local/share/Velno/users/u_7f3a-91/recordings/", "/home/lucia/.local/share/Velno/logs/"],
    // No account is active: the folder that holds every account's.
    ["linux", NO_ACCOUNT, "/home/lucia/.local/share/Velno/users/", "/home/lucia/.local/share/Velno/logs/"],
  ])("on %s names the folders the platform keeps, and opens the data folder", async (platform, recordingsAnswer, recordings, logs) => {
    const { page, host } = await mountComponent(
      "views/Ajustes/AjustesModal",
      { settings: SETTINGS, devices: DEVICES, patch: fn("patch"), account: null, signOut: fn("signOut"), onClose: fn("onClose") },
      {
        host: {
          platform,
          answers: { user_data_dir: { value: "/home/lucia/.local/share/Velno/" }, user_recordings_dir: recordingsAnswer },
        },
      },
    );
    await tabButton(page, "Privacidad").click();
    const paragraph = overlay(page).locator(".ajustes-paragraph");
    await expect.poll(() => paragraph.textContent()).toBe(PARAGRAPH(recordings, logs));
    expect(await paragraph.locator("code").allTextContents()).toEqual([recordings, logs]);
    expect(await paragraph.locator("strong").textContent()).toBe("no guardamos grabaciones");
    if (platform === "linux") {
      // A long path wraps inside the panel instead of widening it.
      const [code, panel] = await Promise.all([box(paragraph.locator("code").first()), box(overlay(page))]);
      expect(code.x + code.width).toBeLessThanOrEqual(panel.x + panel.width);
      await screenshot(page, "settings-privacy-linux");
    }
    // The text's own calls aside, the button asks once more.
    const asked = (await host.calls("user_data_dir")).length;
    await button(page, "Abrir carpeta de Velno").click();
    await expect.poll(async () => (await host.logs()).opener.map((o) => ("path" in o ? o.path : o.url))).toEqual(["/home/lucia/.local/share/Velno/"]);
    expect(await host.calls("user_data_dir")).toHaveLength(asked + 1);
  });

  it("on Linux shows no made-up folder before or without the host's answer", async () => {
    const { page, host, trap } = await mountComponent(
      "views/Ajustes/AjustesModal",
      { settings: SETTINGS, devices: [], patch: fn("patch"), account: null, signOut: fn("signOut"), onClose: fn("onClose") },
      { host: { platform: "linux", answers: { user_data_dir: { held: true }, user_recordings_dir: { held: true } } } },
    );
    await tabButton(page, "Privacidad").click();
    const code = overlay(page).locator(".ajustes-paragraph code");
    await host.waitForCall("user_data_dir");
    expect(await code.allTextContents()).toEqual(["…", "…"]);
    await host.release("user_data_dir", { error: { kind: "config", message: "no home" } });
    await expect.poll(() => trap.consoleErrors.some((m) => m.startsWith("user_data_dir failed"))).toBe(true);
    expect(await code.allTextContents()).toEqual(["…", "…"]);
    await host.release("user_recordings_dir", { error: { kind: "config", message: "no active account" } });
    await expect.poll(() => trap.consoleErrors.some((m) => m.startsWith("user_recordings_dir failed"))).toBe(true);
    expect(await code.allTextContents()).toEqual(["…", "…"]);
    expect(await overlay(page).locator(".ajustes-paragraph").textContent()).not.toContain("APPDATA");
  });

  const cases: [string, Record<string, Answer>, Answer | null][] = [
    ["user_data_dir fails", { user_data_dir: { error: { kind: "config", message: "no home" } } }, null],
    ["the opener refuses", { user_data_dir: { value: "/elsewhere" } }, { error: "path not allowed" }],
  ];
  it.each(cases)("logs only when %s", async (_, answers, opener) => {
    const { page, host, trap } = await mountComponent(
      "views/Ajustes/AjustesModal",
      { settings: SETTINGS, devices: [], patch: fn("patch"), account: null, signOut: fn("signOut"), onClose: fn("onClose") },
      { host: { answers, hostAnswers: opener ? { "opener:open_path": opener } : {} } },
    );
    await tabButton(page, "Privacidad").click();
    await button(page, "Abrir carpeta de Velno").click();
    await expect.poll(() => trap.consoleErrors.some((m) => m.startsWith("openUserDataFolder failed"))).toBe(true);
    expect(await overlay(page).getByRole("alert").count()).toBe(0);
    if (!opener) expect((await host.logs()).opener).toEqual([]);
  });
});

describe("account tab", () => {
  it("edits the stored name on every change, at most 40 characters, and signs out", async () => {
    const { page, calls } = await mountOverlay({}, { "velno.profile.name": "Lu" });
    await page.evaluate(() => {
      (window as any).__nameEvents = 0;
      window.addEventListener("velno-name-changed", () => (window as any).__nameEvents++);
    });
    await tabButton(page, "Cuenta").click();
    const field = page.getByRole("textbox", { name: "Tu nombre" });
    expect(await field.inputValue()).toBe("Lu");
    expect(await field.getAttribute("placeholder")).toBe("¿Cómo te llamamos?");
    await field.press("End");
    await field.pressSequentially("cía ");
    expect(await field.inputValue()).toBe("Lucía ");
    expect(await page.evaluate(() => localStorage.getItem("velno.profile.name"))).toBe("Lucía");
    expect(await page.evaluate(() => (window as any).__nameEvents)).toBe(4);
    await field.fill("");
    expect(await page.evaluate(() => localStorage.getItem("velno.profile.name"))).toBeNull();
    await field.pressSequentially("x".repeat(45));
    expect(await field.inputValue()).toBe("x".repeat(40));
    expect(await overlay(page).locator(".ajustes-avatar").textContent()).toBe("L");
    expect(await overlay(page).locator(".ajustes-account-email").textContent()).toBe("lucia@example.es");
    await button(page, "Cerrar sesión").click();
    expect(await calls("signOut")).toHaveLength(1);
  });

  it("signing out here: the next account signs in to the first view, with its own name and switches and nothing inert", async () => {
    const { page, host } = await openShell(
      {
        session_status: { value: { logged_in: true, email: "marta@example.es", needs_onboarding: false } },
        auth_login: { value: { logged_in: true, email: "lucia.nueva@example.es", needs_onboarding: false } },
        list_notes: { value: [] },
      },
      { "velno.profile.name": "Marta", "velno.lab.comentarios": "1" },
    );
    await button(page, "Comentarios").click();
    await openOverlay(page);
    await tabButton(page, "Cuenta").click();
    await button(page, "Cerrar sesión").click();
    await page.waitForSelector('[data-screen="sign-in"]');
    await page.locator("#login-email").fill("lucia.nueva@example.es");
    await page.locator("#login-pass").fill("clave-larga");
    await page.locator("form.auth-form button[type=submit]").click();
    await page.waitForSelector('[data-screen="shell"]');
    expect(await host.calls("auth_login")).toHaveLength(1);
    expect(await overlay(page).count()).toBe(0);
    expect(await page.locator("[inert]").count()).toBe(0);
    expect(await page.locator(".shell-content").getAttribute("data-view")).toBe("home");
    expect(await page.locator(".account-button").textContent()).toContain("Lucia.nueva");
    expect(await page.locator("body").textContent()).not.toContain("Marta");
    expect(await button(page, "Comentarios").count()).toBe(0);
    await button(page, "Diccionario").click();
    expect(await page.locator(".shell-content").getAttribute("data-view")).toBe("diccionario");
  });

  it.each([
    [{ name: "Tu cuenta", email: null }, "·", "Tu cuenta"],
    [{ name: "Ñu", email: "  ñu@example.es " }, "Ñ", "  ñu@example.es "],
  ])("draws the account %j", async (account, initial, shown) => {
    const { page } = await mountOverlay({ account });
    await tabButton(page, "Cuenta").click();
    expect(await overlay(page).locator(".ajustes-avatar").textContent()).toBe(initial);
    expect(await overlay(page).locator(".ajustes-account-email").textContent()).toBe(shown);
  });

  it("says so when signed out", async () => {
    const { page } = await mountOverlay({ account: null });
    await tabButton(page, "Cuenta").click();
    expect(await overlay(page).getByText("No has iniciado sesión.", { exact: true }).count()).toBe(1);
    expect(await button(page, "Cerrar sesión").count()).toBe(0);
  });
});

describe("experiments tab", () => {
  it("reads both flags when it opens and writes them at once; the shell follows the comments flag", async () => {
    const { page } = await openShell({}, { "velno.lab.notas-corrector": "1" });
    await openOverlay(page);
    await tabButton(page, "Pruebas").click();
    const comentarios = page.getByRole("switch", { name: "Activar Comentarios" });
    const corrector = page.getByRole("switch", { name: "Activar Notas para el corrector" });
    expect(await comentarios.getAttribute("aria-checked")).toBe("false");
    expect(await corrector.getAttribute("aria-checked")).toBe("true");
    expect(await button(page, "Comentarios").count()).toBe(0);
    await comentarios.click();
    expect(await comentarios.getAttribute("aria-checked")).toBe("true");
    expect(await page.evaluate(() => localStorage.getItem("velno.lab.comentarios"))).toBe("1");
    await expect.poll(() => button(page, "Comentarios").count()).toBe(1);
    await corrector.click();
    expect(await page.evaluate(() => localStorage.getItem("velno.lab.notas-corrector"))).toBeNull();
    // Off while the comments view shows: the shell goes home.
    await page.keyboard.press("Escape");
    await button(page, "Comentarios").click();
    await expect.poll(() => page.locator("main").getAttribute("data-view")).toBe("comentarios");
    await openOverlay(page);
    await tabButton(page, "Pruebas").click();
    expect(await comentarios.getAttribute("aria-checked")).toBe("true");
    await comentarios.click();
    await expect.poll(() => page.locator("main").getAttribute("data-view")).toBe("home");
  });
});
