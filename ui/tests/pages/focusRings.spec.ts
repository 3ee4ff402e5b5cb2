// The keyboard's focus ring, whole at every Tab stop: each screen of the built main page is walked
// with Tab in both themes, and at every stop the ring (the outline's outer edge, or a ring drawn as
// a box shadow) is measured against every ancestor that clips what overflows it, and the window.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openPage } from "../browser";
import type { Answer } from "../fakeHost";
import { WEDNESDAY } from "./analyticsFixtures";
import { ANSWERS, SIGNED_IN } from "./everyScreen";
import { SETTINGS } from "../screens/mainPage";

type Theme = "light" | "dark";

function open(theme: Theme, extra: Record<string, Answer> = {}, storage: Record<string, string> = {}) {
  const settings = { value: { ...SETTINGS, theme } };
  return openPage("/index.html", {
    clock: WEDNESDAY,
    colorScheme: theme,
    storage: { "velno.profile.name": "Ana", "velno.lab.comentarios": "1", ...storage },
    host: { answers: { ...ANSWERS, get_settings: settings, update_settings: settings, ...extra } },
  });
}

type Stop = { name: string; again: boolean; body: boolean; faults: string[] };

/**
 * Where the focused control's ring lies and what cuts it: for the active element, its name, whether
 * an earlier press of this walk already reached it, and each fault: no ring at all, or the ring's
 * outer edge past the padding box of a clipping ancestor (or the window) by more than half a pixel.
 */
function measureStop(): Stop {
  const w = window as unknown as { __ringWalk?: Element[] };
  const seen = (w.__ringWalk ??= []);
  const el = document.activeElement as HTMLElement | null;
  if (!el || el === document.body) return { name: "", again: false, body: true, faults: [] };
  const name = (el.getAttribute("aria-label") ?? el.getAttribute("placeholder") ?? el.textContent ?? "").trim().slice(0, 50) || el.tagName;
  const again = seen.includes(el);
  seen.push(el);
  const style = getComputedStyle(el);
  let reach: number | null = null;
  if (style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0) {
    reach = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
  } else if (style.boxShadow !== "none") {
    // A ring drawn as a shadow: "color 0px 0px 0px 2px", the spread last; the widest outer one.
    for (const shadow of style.boxShadow.split(/,(?![^(]*\))/)) {
      if (shadow.includes("inset")) continue;
      const lengths = (shadow.replace(/(rgb|oklch|color|hsl)a?\([^)]*\)/g, "").match(/-?[\d.]+px/g) ?? []).map(parseFloat);
      if (lengths.length === 4) reach = Math.max(reach ?? -Infinity, lengths[3] + lengths[2] / 2);
    }
  }
  const faults: string[] = [];
  if (reach === null) return { name, again, body: false, faults: ["no ring"] };
  const r = el.getBoundingClientRect();
  const ring = { left: r.left - reach, top: r.top - reach, right: r.right + reach, bottom: r.bottom + reach };
  const clips: { what: string; left: number; top: number; right: number; bottom: number }[] = [
    { what: "the window", left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight },
  ];
  for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
    const s = getComputedStyle(a);
    if (s.overflowX === "visible" && s.overflowY === "visible") continue;
    const b = a.getBoundingClientRect();
    const left = b.left + a.clientLeft;
    const top = b.top + a.clientTop;
    const what = `${a.tagName.toLowerCase()}${a.className ? "." + String(a.className).trim().split(/\s+/).join(".") : ""}`;
    clips.push({ what, left, top, right: left + a.clientWidth, bottom: top + a.clientHeight });
  }
  for (const c of clips) {
    const cut = { top: c.top - ring.top, left: c.left - ring.left, bottom: ring.bottom - c.bottom, right: ring.right - c.right };
    const edges = Object.entries(cut).filter(([, px]) => px > 0.5);
    if (edges.length > 0) faults.push(`cut by ${c.what}: ${edges.map(([edge, px]) => `${edge} ${px.toFixed(1)}px`).join(", ")}`);
  }
  return { name, again, body: false, faults };
}

/**
 * Presses Tab from the top of the page (or around the open dialog) until the focus comes back to
 * a control already reached, and answers each fault as "screen: control: fault".
 */
async function walk(page: Page, screen: string, limit = 90): Promise<string[]> {
  await page.evaluate(() => {
    (window as unknown as { __ringWalk?: Element[] }).__ringWalk = [];
    // The walk starts where the page's own focus is, or at the page's top.
    const active = document.activeElement;
    if (active instanceof HTMLElement && !active.closest('[role="dialog"], [role="menu"], .notifications, .confirm-popover')) active.blur();
  });
  const faults: string[] = [];
  let reached = 0;
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press("Tab");
    const stop = await page.evaluate(measureStop);
    if (stop.again) break;
    if (stop.body) {
      if (reached > 0 && i > reached) break;
      continue;
    }
    reached += 1;
    for (const f of stop.faults) faults.push(`${screen}: "${stop.name}": ${f}`);
  }
  expect(reached, `${screen}: Tab reached no control`).toBeGreaterThan(0);
  return faults;
}

const button = (p: Page, name: string) => p.getByRole("button", { name, exact: true });
const side = (p: Page, name: string) => p.locator("aside").getByRole("button", { name, exact: true });

describe.each<Theme>(["light", "dark"])("every Tab stop shows its whole ring, %s theme", (theme) => {
  it("on the sign-in screen's three forms", async () => {
    const { page } = await open(theme, { session_status: { value: { logged_in: false, email: null, needs_onboarding: false } } });
    await page.waitForSelector('[data-screen="sign-in"]');
    const faults = await walk(page, "sign-in");
    for (const [link, mode] of [
      ["Crear una cuenta", "sign-up"],
      ["¿Has olvidado tu contraseña?", "recovery"],
    ]) {
      await page.getByRole("button", { name: link }).first().click();
      faults.push(...(await walk(page, mode)));
      await page.getByRole("button", { name: /Volver|Entrar|Inicia/ }).last().click();
    }
    expect(faults).toEqual([]);
  });

  it("on every onboarding step", async () => {
    const { page } = await open(theme, { session_status: { value: { ...SIGNED_IN, needs_onboarding: true } } });
    await page.waitForSelector('[data-screen="onboarding"]');
    const step = () => page.locator(".onboarding").getAttribute("data-step");
    await page.getByPlaceholder("Tu nombre").fill("Ana");
    const faults = await walk(page, "onboarding 1");
    await button(page, "Continuar").click();
    await expect.poll(step).toBe("2");
    faults.push(...(await walk(page, "onboarding 2")));
    await button(page, "Lo tengo").click();
    faults.push(...(await walk(page, "onboarding 3, prime")));
    await button(page, "Activar micrófono").click();
    await button(page, "Suena bien").waitFor();
    faults.push(...(await walk(page, "onboarding 3, live")));
    await button(page, "Suena bien").click();
    await expect.poll(step).toBe("4");
    faults.push(...(await walk(page, "onboarding 4")));
    expect(faults).toEqual([]);
  });

  it("on every view of the shell, its sidebar open and collapsed, the account menu and the notifications", async () => {
    const { page } = await open(theme);
    await page.locator(".stat-tile").first().waitFor();
    const views: [string, string][] = [
      ["Inicio", ".stat-tile"],
      ["Historial", ".history-row"],
      ["Analíticas", ".rhythm-bar"],
      ["Perfil", ".trait-text"],
      ["Diccionario", ".entry-form"],
      ["Inyecciones", ".injection-keyword"],
      ["Comentarios", ".comentarios-row"],
      ["Ayuda", ".ayuda-footer, footer"],
    ];
    const faults: string[] = [];
    for (const collapsed of [false, true]) {
      if (collapsed) {
        await button(page, "Cerrar menú").click();
        await expect.poll(() => page.locator("aside").evaluate((e) => e.getBoundingClientRect().width)).toBe(56);
      }
      for (const [name, ready] of views) {
        await side(page, name).click();
        await page.locator(ready).first().waitFor();
        faults.push(...(await walk(page, `${name}${collapsed ? ", sidebar collapsed" : ""}`)));
      }
    }
    await page.getByRole("button", { name: "Ana", exact: true }).click();
    await page.getByRole("menu").waitFor();
    faults.push(...(await walk(page, "account menu", 6)));
    await page.keyboard.press("Escape");
    await button(page, "Notificaciones").click();
    await page.locator(".notifications").waitFor();
    faults.push(...(await walk(page, "notifications", 6)));
    expect(faults).toEqual([]);
  });

  it("on each tab of the settings overlay, the chord capture and every help answer open", async () => {
    const { page } = await open(theme);
    await side(page, "Ayuda").click();
    const questions = page.locator("main summary, main [aria-expanded]");
    await questions.first().waitFor();
    for (let i = 0; i < (await questions.count()); i++) await questions.nth(i).click();
    const faults = await walk(page, "Ayuda, every answer open");
    await side(page, "Ajustes").click();
    const overlay = page.getByRole("dialog", { name: "Ajustes" });
    await overlay.waitFor();
    for (const tab of ["General", "Privacidad", "Cuenta", "Pruebas"]) {
      await overlay.getByRole("button", { name: tab, exact: true }).click();
      await expect.poll(() => overlay.locator("h2").first().textContent()).toBe(tab);
      faults.push(...(await walk(page, `settings: ${tab}`, 30)));
    }
    expect(faults).toEqual([]);
  });

  it("on the editors, a delete confirmation and the forced update", async () => {
    const { page } = await open(theme);
    await side(page, "Diccionario").click();
    await button(page, "Añadir entrada").click();
    await page.getByRole("dialog").waitFor();
    const faults = await walk(page, "dictionary editor", 20);
    await page.keyboard.press("Escape");
    await side(page, "Inyecciones").click();
    await button(page, "Añadir inyección").click();
    await page.getByRole("dialog").waitFor();
    faults.push(...(await walk(page, "injection editor", 20)));
    await page.keyboard.press("Escape");
    await button(page, "Eliminar «mi correo»").click();
    await page.locator(".confirm-popover").waitFor();
    faults.push(...(await walk(page, "delete confirmation", 6)));
    const update = await open(theme, { history_list: { error: { kind: "upgrade_required", message: "Actualiza la aplicación" } } });
    await update.page.locator(".forced-update").waitFor();
    faults.push(...(await walk(update.page, "forced update", 10)));
    expect(faults).toEqual([]);
  });
});
