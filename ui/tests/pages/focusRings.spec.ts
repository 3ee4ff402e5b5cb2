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

/**
 * Every control the keyboard reaches on the page as it stands (the Tab stops, and the radios and
 * menu items the arrow keys reach), focused one after the other as the keyboard would, each
 * scrolled into view as Tab scrolls it. At each, the ring (the outline's outer edge, or a ring
 * drawn as a box shadow) is measured against the padding box of every ancestor that clips what
 * overflows it, and the window. Answers each fault: no ring, or a ring cut by more than half a
 * pixel, with the control's name.
 */
async function ringFaults(): Promise<{ stops: number; faults: string[] }> {
  const reachable =
    'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"]), [role="radio"], [role="menuitem"]';
  const controls = Array.from(document.querySelectorAll<HTMLElement>(reachable)).filter(
    (el) => (el.tabIndex >= 0 || el.matches('[role="radio"], [role="menuitem"]')) && el.getClientRects().length > 0 && el.closest("[inert]") === null && getComputedStyle(el).visibility === "visible",
  );
  const faults: string[] = [];
  let stops = 0;
  for (const el of controls) {
    el.focus({ focusVisible: true } as FocusOptions);
    if (document.activeElement !== el) continue;
    stops += 1;
    // Under reduced motion every property still changes through a transition of 0.01 ms.
    await Promise.all(el.getAnimations({ subtree: false }).map((a) => a.finished.catch(() => undefined)));
    const name = (el.getAttribute("aria-label") ?? el.getAttribute("placeholder") ?? el.textContent ?? "").trim().slice(0, 50) || el.tagName;
    const style = getComputedStyle(el);
    let reach: number | null = null;
    if (el.matches(":focus-visible") && style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0) {
      reach = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
    } else if (style.boxShadow !== "none") {
      // A ring drawn as a shadow ("color 0px 0px 0px 1px"): its spread, past its blur's half.
      for (const shadow of style.boxShadow.split(/,(?![^(]*\))/)) {
        if (shadow.includes("inset")) continue;
        const lengths = (shadow.replace(/[a-z-]+\([^)]*\)/g, "").match(/-?[\d.]+px/g) ?? []).map(parseFloat);
        if (lengths.length === 4 && lengths[0] === 0 && lengths[1] === 0 && lengths[3] > 0) reach = Math.max(reach ?? -Infinity, lengths[3]);
      }
    }
    if (reach === null) {
      faults.push(`"${name}": no ring`);
      continue;
    }
    const r = el.getBoundingClientRect();
    const ring = { left: r.left - reach, top: r.top - reach, right: r.right + reach, bottom: r.bottom + reach };
    const clips = [{ what: "the window", left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight }];
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      const b = a.getBoundingClientRect();
      const left = b.left + a.clientLeft;
      const top = b.top + a.clientTop;
      const what = a.tagName.toLowerCase() + (typeof a.className === "string" && a.className.trim() ? "." + a.className.trim().split(/\s+/).join(".") : "");
      clips.push({ what, left, top, right: left + a.clientWidth, bottom: top + a.clientHeight });
    }
    for (const c of clips) {
      const cut: [string, number][] = [
        ["top", c.top - ring.top],
        ["left", c.left - ring.left],
        ["bottom", ring.bottom - c.bottom],
        ["right", ring.right - c.right],
      ];
      const edges = cut.filter(([, px]) => px > 0.5);
      if (edges.length > 0) faults.push(`"${name}": cut by ${c.what}: ${edges.map(([edge, px]) => `${edge} ${px.toFixed(1)}px`).join(", ")}`);
    }
  }
  return { stops, faults };
}

/** The ring faults of the screen as it stands, each as "screen: control: fault". */
async function walk(page: Page, screen: string): Promise<string[]> {
  // A key first: the focus the page then moves by script shows as the keyboard's.
  await page.keyboard.press("Shift");
  const { stops, faults } = await page.evaluate(ringFaults);
  expect(stops, `${screen}: no control to reach`).toBeGreaterThan(0);
  return faults.map((f) => `${screen}: ${f}`);
}

const button = (p: Page, name: string) => p.getByRole("button", { name, exact: true });
const side = (p: Page, name: string) => p.locator("aside").getByRole("button", { name, exact: true });

describe.each<Theme>(["light", "dark"])("every Tab stop shows its whole ring, %s theme", (theme) => {
  it("on the sign-in screen's three forms", async () => {
    const { page } = await open(theme, { session_status: { value: { logged_in: false, email: null, needs_onboarding: false } } });
    await page.waitForSelector('[data-screen="sign-in"]');
    const faults = await walk(page, "sign-in");
    for (const [link, mode] of [
      ["Regístrate", "sign-up"],
      ["¿Olvidaste la contraseña?", "recovery"],
    ]) {
      await button(page, link).click();
      faults.push(...(await walk(page, mode)));
      await button(page, "← Volver a iniciar sesión").click();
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

  it.each([["open"], ["collapsed"]])("on every view of the shell, its sidebar %s, with the account menu and the notifications", async (sidebar) => {
    const { page } = await open(theme);
    await page.locator(".stat-tile").first().waitFor();
    if (sidebar === "collapsed") {
      await button(page, "Cerrar menú").click();
      await expect.poll(() => page.locator("aside").evaluate((e) => e.getBoundingClientRect().width)).toBe(56);
    }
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
    for (const [name, ready] of views) {
      await side(page, name).click();
      await page.locator(ready).first().waitFor();
      faults.push(...(await walk(page, `${name}, sidebar ${sidebar}`)));
    }
    await page.locator(".account-button").click();
    await page.getByRole("menu").waitFor();
    faults.push(...(await walk(page, `account menu, sidebar ${sidebar}`)));
    await page.keyboard.press("Escape");
    await button(page, "Notificaciones").click();
    await page.locator(".notifications").waitFor();
    faults.push(...(await walk(page, `notifications, sidebar ${sidebar}`)));
    expect(faults).toEqual([]);
  });

  it("on each tab of the settings overlay, and the help with every answer open", async () => {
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
      faults.push(...(await walk(page, `settings: ${tab}`)));
    }
    expect(faults).toEqual([]);
  });

  it("on the editors, a delete confirmation and the forced update", async () => {
    const { page } = await open(theme);
    await side(page, "Diccionario").click();
    await button(page, "Añadir entrada").click();
    await page.getByRole("dialog").waitFor();
    const faults = await walk(page, "dictionary editor");
    await page.keyboard.press("Escape");
    await side(page, "Inyecciones").click();
    await button(page, "Añadir inyección").click();
    await page.getByRole("dialog").waitFor();
    faults.push(...(await walk(page, "injection editor")));
    await page.keyboard.press("Escape");
    await button(page, "Eliminar «mi correo»").click();
    await page.locator(".confirm-popover").waitFor();
    faults.push(...(await walk(page, "delete confirmation")));
    const update = await open(theme, { history_list: { error: { kind: "upgrade_required", message: "Actualiza la aplicación" } } });
    await update.page.locator(".forced-update").waitFor();
    faults.push(...(await walk(update.page, "forced update")));
    expect(faults).toEqual([]);
  });
});
