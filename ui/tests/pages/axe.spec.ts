// An accessibility checker (axe-core) over every screen of the built main page, in the states a
// person meets: sign-in, each onboarding step, each view of the shell with its data, the settings
// overlay's tabs, the editors, the menus and the forced update. No serious or critical finding
// may remain; the colour-contrast rule alone is off (see tests/axe.ts for why).
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openPage } from "../browser";
import { axeFindings } from "../axe";
import type { Answer } from "../fakeHost";
import { analyticsStats, WEDNESDAY } from "./analyticsFixtures";
import { ANSWERS, SIGNED_IN } from "./everyScreen";

function open(extra: Record<string, Answer> = {}, storage: Record<string, string> = {}) {
  return openPage("/index.html", {
    clock: WEDNESDAY,
    storage: { "velno.profile.name": "Ana", ...storage },
    host: { answers: { ...ANSWERS, ...extra } },
  });
}

/** The findings, with the screen's name for the failure message. */
async function check(page: Page, screen: string) {
  expect(await axeFindings(page), screen).toEqual([]);
}

const button = (p: Page, name: string) => p.getByRole("button", { name, exact: true });
const side = (p: Page, name: string) => p.locator("aside").getByRole("button", { name, exact: true });

describe("axe finds nothing serious", () => {
  it("on the sign-in screen", async () => {
    const { page } = await open({ session_status: { value: { logged_in: false, email: null, needs_onboarding: false } } });
    await page.waitForSelector('[data-screen="sign-in"]');
    await check(page, "sign-in");
  });

  it("on every onboarding step", async () => {
    const { page } = await open({ session_status: { value: { ...SIGNED_IN, needs_onboarding: true } } });
    await page.waitForSelector('[data-screen="onboarding"]');
    const step = () => page.locator(".onboarding").getAttribute("data-step");
    await check(page, "onboarding 1");
    await page.getByPlaceholder("Tu nombre").fill("Ana");
    await check(page, "onboarding 1 with the greeting");
    await button(page, "Continuar").click();
    await expect.poll(step).toBe("2");
    await check(page, "onboarding 2");
    await button(page, "Lo tengo").click();
    await check(page, "onboarding 3, prime");
    await button(page, "Activar micrófono").click();
    await button(page, "Suena bien").waitFor();
    await check(page, "onboarding 3, live");
    await button(page, "Suena bien").click();
    await expect.poll(step).toBe("4");
    await check(page, "onboarding 4");
    await button(page, "Cambiar atajo").click();
    await page.keyboard.press("Shift+KeyD");
    await page.locator(".onb-error").waitFor();
    await check(page, "onboarding 4, capturing with a refusal");
    await page.keyboard.press("Escape");
    await page.keyboard.down("Control");
    await page.keyboard.press("Space");
    await page.keyboard.press("Space");
    await page.keyboard.up("Control");
    await button(page, "Continuar").click();
    await expect.poll(step).toBe("5");
    await check(page, "onboarding 5");
  });

  it("on the microphone step's error", async () => {
    const { page } = await open({
      session_status: { value: { ...SIGNED_IN, needs_onboarding: true } },
      start_input_monitor: { error: { kind: "config", message: "no default input device available" } },
    });
    await page.getByPlaceholder("Tu nombre").fill("Ana");
    await button(page, "Continuar").click();
    await button(page, "Lo tengo").click();
    await button(page, "Activar micrófono").click();
    await button(page, "Buscar de nuevo").waitFor();
    await check(page, "onboarding 3, error");
  });

  it("on every view of the shell, with the account menu and the notifications open", async () => {
    const { page } = await open({}, { "velno.lab.comentarios": "1" });
    // The tiles count up to their figures; their names carry the figure they end on.
    const tiles = page.locator(".stat-tile");
    await expect
      .poll(() => tiles.evaluateAll((els) => els.every((t) => (t.getAttribute("aria-label") ?? "").startsWith(`${t.querySelector(".stat-value")?.textContent} ${t.querySelector(".stat-label")?.textContent}.`))))
      .toBe(true);
    await check(page, "home");
    const views: [string, string][] = [
      ["Historial", ".history-row"],
      ["Analíticas", ".rhythm-bar"],
      ["Perfil", ".trait-text"],
      ["Diccionario", ".entry-form"],
      ["Inyecciones", ".injection-keyword"],
      ["Comentarios", ".comentarios-row"],
      ["Ayuda", ".ayuda-footer, footer"],
    ];
    for (const [name, ready] of views) {
      await side(page, name).click();
      await page.locator(ready).first().waitFor();
      await check(page, name);
    }
    await page.getByRole("button", { name: "Ana", exact: true }).click();
    await page.getByRole("menu").waitFor();
    await check(page, "account menu");
    await page.keyboard.press("Escape");
    await button(page, "Notificaciones").click();
    await page.locator(".notifications").waitFor();
    await check(page, "notifications");
    await page.keyboard.press("Escape");
    await button(page, "Cerrar menú").click();
    await expect.poll(() => page.locator("aside").evaluate((e) => e.getBoundingClientRect().width)).toBe(56);
    await check(page, "collapsed sidebar");
  });

  it("on the analytics and dictionary empty states", async () => {
    const { page } = await open({
      history_stats: { value: analyticsStats({ count: 0, total_words: 0, total_duration_ms: 0, words_per_day: [] }) },
      personalization_list_dictionary: { value: [] },
    });
    await side(page, "Analíticas").click();
    await page.getByText("Todavía no hay cuentas que echar.").waitFor();
    await check(page, "analytics, empty");
    await side(page, "Diccionario").click();
    await page.getByText("Tu diccionario está vacío.", { exact: false }).waitFor();
    await check(page, "dictionary, empty");
  });

  it("on each tab of the settings overlay", async () => {
    const { page } = await open();
    await side(page, "Ajustes").click();
    const overlay = page.getByRole("dialog", { name: "Ajustes" });
    await overlay.waitFor();
    for (const tab of ["General", "Privacidad", "Cuenta", "Pruebas"]) {
      await overlay.getByRole("button", { name: tab, exact: true }).click();
      await expect.poll(() => overlay.locator("h2").first().textContent()).toBe(tab);
      await check(page, `settings: ${tab}`);
    }
    await overlay.getByRole("button", { name: "General", exact: true }).click();
    await overlay.locator(".hotkey-recorder-button").click();
    await page.keyboard.press("KeyD");
    await overlay.getByRole("alert").waitFor();
    await check(page, "settings: the chord capture with a refusal");
  });

  it("on the dictionary and injection editors, and a delete confirmation", async () => {
    const { page } = await open();
    await side(page, "Diccionario").click();
    await button(page, "Añadir entrada").click();
    await page.getByRole("dialog").waitFor();
    await check(page, "dictionary editor");
    await page.keyboard.press("Escape");
    await side(page, "Inyecciones").click();
    await button(page, "Añadir inyección").click();
    await page.getByRole("dialog").waitFor();
    await check(page, "injection editor");
    await page.keyboard.press("Escape");
    await button(page, "Eliminar «mi correo»").click();
    await page.locator(".confirm-popover").waitFor();
    await check(page, "delete confirmation");
  });

  it("on the forced update", async () => {
    const { page } = await open({ history_list: { error: { kind: "upgrade_required", message: "Actualiza la aplicación" } } });
    await page.locator(".forced-update").waitFor();
    await check(page, "forced update");
  });
});
