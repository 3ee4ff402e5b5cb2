// The main page driven by the keyboard: each view opens at its top, every dialog and popover
// takes the focus, keeps it while open (the page behind inert) and gives it back to what opened
// it, the account menu follows its button with arrow keys, and fields show where the focus is.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openPage } from "../browser";
import type { Answer } from "../fakeHost";
import { entry, rule } from "../personalization/fixtures";
import { signedInShell } from "./historyFixtures";
import { SETTINGS } from "../screens/mainPage";

function openShell(extra: Record<string, Answer> = {}, viewport?: { width: number; height: number }) {
  return openPage("/index.html", {
    viewport,
    storage: { "velno.profile.name": "Ana" },
    host: {
      answers: {
        ...signedInShell,
        get_settings: { value: SETTINGS },
        update_settings: { value: SETTINGS },
        history_list: { value: { items: [], next_before: null } },
        list_recording_dates: { value: [] },
        history_stats: { error: { kind: "no_network", message: "x" } },
        app_version: { value: "0.0.2" },
        user_data_dir: { value: "/home/ana/.local/share/Velno" },
        user_recordings_dir: { value: "/home/ana/.local/share/Velno/users/u_1/recordings" },
        personalization_list_dictionary: { value: [entry("e1", "Velnora")] },
        personalization_create_dictionary: { value: "e2" },
        personalization_list_injections: { value: [rule("r1", "mi correo", "ana@example.com")] },
        personalization_delete_injection: { value: null },
        ...extra,
      },
    },
  });
}

const nav = (p: Page, name: string) => p.locator("aside").getByRole("button", { name, exact: true });

/** What has the focus: its accessible name (or text), and whether it lies inside `selector`. */
const focused = (p: Page, selector: string) =>
  p.evaluate((sel) => {
    const el = document.activeElement as HTMLElement | null;
    return {
      name: el?.getAttribute("aria-label") ?? el?.getAttribute("placeholder") ?? el?.textContent?.trim() ?? "",
      inside: !!el && el !== document.body && !!el.closest(sel),
      body: el === document.body || el === null,
    };
  }, selector);

/** Presses Tab (or Shift+Tab) `n` times and answers whether the focus stayed inside each time. */
async function tabAround(p: Page, selector: string, n: number, back = false): Promise<string[]> {
  const seen: string[] = [];
  for (let i = 0; i < n; i++) {
    await p.keyboard.press(back ? "Shift+Tab" : "Tab");
    const now = await focused(p, selector);
    expect(now.inside, `after ${i + 1} presses the focus is on "${now.name}"`).toBe(true);
    seen.push(now.name);
  }
  return seen;
}

/** Whether a click on the element would reach it: false when it lies in an inert subtree. */
const isInert = (p: Page, selector: string) => p.locator(selector).first().evaluate((el) => el.closest("[inert]") !== null);

describe("the content area", () => {
  it("opens each view at its top, whatever the previous view was scrolled to", async () => {
    const { page: p } = await openShell({}, { width: 980, height: 420 });
    await nav(p, "Ayuda").click();
    await expect.poll(() => p.locator("main h1").textContent()).toBe("Ayuda");
    const content = p.locator("main.shell-content");
    // The help view is taller than the window: scroll it to its end.
    const scrolled = await content.evaluate((el) => {
      el.scrollTop = el.scrollHeight;
      return el.scrollTop;
    });
    expect(scrolled).toBeGreaterThan(100);
    for (const view of ["Diccionario", "Inyecciones", "Inicio"]) {
      await nav(p, view).click();
      expect(await content.evaluate((el) => el.scrollTop), view).toBe(0);
      await content.evaluate((el) => {
        el.scrollTop = el.scrollHeight;
      });
    }
    await nav(p, "Ayuda").click();
    await expect.poll(() => p.locator("main h1").textContent()).toBe("Ayuda");
    expect(await content.evaluate((el) => el.scrollTop)).toBe(0);
    expect(await p.locator("main h1").evaluate((h) => h.getBoundingClientRect().top > 40)).toBe(true);
  });
});

describe("the settings overlay", () => {
  it("takes the focus, keeps it inside with the shell inert, and gives it back to the sidebar button", async () => {
    const { page: p } = await openShell();
    const opener = p.locator(".sidebar-footer").getByRole("button", { name: "Ajustes", exact: true });
    await opener.focus();
    await p.keyboard.press("Enter");
    const dialog = '[role="dialog"][aria-label="Ajustes"]';
    await expect.poll(async () => (await focused(p, dialog)).inside).toBe(true);
    expect(await isInert(p, "nav")).toBe(true);
    expect(await isInert(p, ".title-bar")).toBe(true);
    expect(await isInert(p, dialog)).toBe(false);
    // The window's resize zones belong to the window, not to the page behind: they stay live.
    expect(await p.locator(".resize-zone").count()).toBe(8);
    expect(await isInert(p, ".resize-zone")).toBe(false);
    // More presses than the overlay has controls, both ways: the focus never leaves it, and its
    // own close button is reached going forward too.
    const forward = await tabAround(p, dialog, 16);
    expect(forward).toContain("Cerrar ajustes");
    await tabAround(p, dialog, 16, true);
    await p.keyboard.press("Escape");
    await expect.poll(() => p.locator(dialog).count()).toBe(0);
    expect(await opener.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await isInert(p, "nav")).toBe(false);
  });

  it.each([["the close button"], ["the backdrop"]])("gives the focus back when closed with %s", async (how) => {
    const { page: p } = await openShell();
    const opener = p.locator(".sidebar-footer").getByRole("button", { name: "Ajustes", exact: true });
    await opener.focus();
    await p.keyboard.press("Enter");
    const dialog = p.getByRole("dialog", { name: "Ajustes" });
    await dialog.waitFor();
    if (how === "the close button") {
      await dialog.getByRole("button", { name: "Cerrar ajustes" }).focus();
      await p.keyboard.press("Enter");
    } else {
      await p.getByTestId("ajustes-backdrop").click({ position: { x: 24, y: 300 } });
    }
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await opener.evaluate((el) => el === document.activeElement)).toBe(true);
  });

  it("opened from the account menu gives the focus back to the account button", async () => {
    const { page: p } = await openShell();
    const account = p.getByRole("button", { name: "Ana", exact: true });
    await account.focus();
    await p.keyboard.press("Enter");
    await expect.poll(async () => (await focused(p, '[role="menu"]')).name).toBe("Ajustes");
    await p.keyboard.press("Enter");
    const dialog = p.getByRole("dialog", { name: "Ajustes" });
    await dialog.waitFor();
    expect((await focused(p, '[role="dialog"]')).inside).toBe(true);
    await p.keyboard.press("Escape");
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await account.evaluate((el) => el === document.activeElement)).toBe(true);
  });
});

describe("the account menu", () => {
  it("follows its button in the page, moves with the arrows and gives the focus back on Escape", async () => {
    const { page: p } = await openShell();
    const account = p.getByRole("button", { name: "Ana", exact: true });
    await account.focus();
    await p.keyboard.press("Enter");
    const menu = p.getByRole("menu");
    await menu.waitFor();
    // The menu comes after its button in the page, though it is drawn above it.
    expect(
      await account.evaluate((b) => {
        const m = document.querySelector('[role="menu"]')!;
        return (b.compareDocumentPosition(m) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
      }),
    ).toBe(true);
    const at = async () => (await focused(p, '[role="menu"]')).name;
    await expect.poll(at).toBe("Ajustes");
    await p.keyboard.press("ArrowDown");
    expect(await at()).toBe("Cerrar sesión");
    await p.keyboard.press("ArrowDown");
    expect(await at()).toBe("Ajustes");
    await p.keyboard.press("ArrowUp");
    expect(await at()).toBe("Cerrar sesión");
    await p.keyboard.press("Home");
    expect(await at()).toBe("Ajustes");
    await p.keyboard.press("Escape");
    expect(await menu.count()).toBe(0);
    expect(await account.evaluate((el) => el === document.activeElement)).toBe(true);
    // The arrow keys open it too.
    await p.keyboard.press("ArrowUp");
    await expect.poll(at).toBe("Ajustes");
  });
});

describe("the personalization editors", () => {
  it("the dictionary editor: focus in its field, kept inside, back on the add button after Escape, Cancelar and a save", async () => {
    const { page: p, host } = await openShell();
    await nav(p, "Diccionario").click();
    const add = p.getByRole("button", { name: "Añadir entrada", exact: true });
    await add.waitFor();
    const dialog = '[role="dialog"]';
    for (const close of ["Escape", "Cancelar", "Crear entrada"]) {
      await add.focus();
      await p.keyboard.press("Enter");
      await expect.poll(async () => (await focused(p, dialog)).inside).toBe(true);
      expect(await p.evaluate(() => document.activeElement?.tagName)).toMatch(/INPUT|TEXTAREA/);
      expect(await isInert(p, "nav")).toBe(true);
      await p.keyboard.type("Ñandú");
      if (close === "Escape") {
        const seen = await tabAround(p, dialog, 12);
        // The dialog's own × is reached going forward.
        expect(seen).toContain("Cerrar");
        // Enter on anything now stays in the dialog: the view behind never changes.
        await p.keyboard.press("Escape");
      } else {
        await p.getByRole("dialog").getByRole("button", { name: close, exact: true }).focus();
        await p.keyboard.press("Enter");
      }
      await expect.poll(() => p.getByRole("dialog").count(), { message: close }).toBe(0);
      expect(await add.evaluate((el) => el === document.activeElement), close).toBe(true);
      expect(await isInert(p, "nav")).toBe(false);
    }
    expect(await host.calls("personalization_create_dictionary")).toHaveLength(1);
    expect(await p.locator("main").getAttribute("data-view")).toBe("diccionario");
  });

  it("the injection editor keeps the focus inside, and its fields draw a visible focus ring", async () => {
    const { page: p } = await openShell();
    await nav(p, "Inyecciones").click();
    const add = p.getByRole("button", { name: "Añadir inyección", exact: true });
    await add.click();
    const dialog = '[role="dialog"]';
    await expect.poll(async () => (await focused(p, dialog)).inside).toBe(true);
    await tabAround(p, dialog, 10);
    await tabAround(p, dialog, 10, true);
    // Every field shows the focus with the page's ring: 2 px, solid, in accent-2.
    const fields = p.locator(`${dialog} input, ${dialog} textarea`);
    expect(await fields.count()).toBeGreaterThan(1);
    const ring = (i: number) =>
      fields.nth(i).evaluate((el) => {
        const style = getComputedStyle(el);
        const probe = document.createElement("span");
        probe.style.color = "var(--accent-2)";
        document.body.append(probe);
        const accent2 = getComputedStyle(probe).color;
        probe.remove();
        return [el === document.activeElement, style.outlineStyle, style.outlineWidth, style.outlineColor === accent2];
      });
    for (let i = 0; i < (await fields.count()); i++) {
      await fields.nth(i).focus();
      await expect.poll(() => ring(i), { message: `field ${i}` }).toEqual([true, "solid", "2px", true]);
    }
    await p.keyboard.press("Escape");
    await expect.poll(() => p.getByRole("dialog").count()).toBe(0);
    expect(await add.evaluate((el) => el === document.activeElement)).toBe(true);
  });

  it("the delete confirmation takes the focus and gives it back to its trigger", async () => {
    const { page: p } = await openShell();
    await nav(p, "Inyecciones").click();
    await p.locator(".injection-keyword").first().waitFor();
    const trigger = p.getByRole("button", { name: "Eliminar «mi correo»", exact: true });
    await trigger.focus();
    await p.keyboard.press("Enter");
    const confirm = p.locator(".confirm-popover");
    await confirm.waitFor();
    expect(await focused(p, ".confirm-popover")).toMatchObject({ name: "Cancelar", inside: true });
    await tabAround(p, ".confirm-popover", 4);
    await p.keyboard.press("Escape");
    await expect.poll(() => confirm.count()).toBe(0);
    expect(await trigger.evaluate((el) => el === document.activeElement)).toBe(true);
  });
});

describe("the notifications popover", () => {
  it("takes the focus and gives it back to the bell on Escape", async () => {
    const { page: p } = await openShell();
    const bell = p.getByRole("button", { name: "Notificaciones", exact: true });
    await bell.focus();
    await p.keyboard.press("Enter");
    await expect.poll(async () => (await focused(p, ".notifications")).inside).toBe(true);
    await tabAround(p, ".notifications", 3);
    await p.keyboard.press("Escape");
    await expect.poll(() => p.locator(".notifications").count()).toBe(0);
    expect(await bell.evaluate((el) => el === document.activeElement)).toBe(true);
  });
});
