// Keys as WebKitGTK sends them: some presses arrive with `key` "Unidentified" and only `code`
// naming the key (Shift+Tab above all, sent by X as ISO_Left_Tab). Chromium names every key, so
// these tests hand each handler of the pages such a press themselves: the dialogs and popovers
// keep the focus, close on Escape, and the menus and editors answer their keys as before.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openPage } from "../browser";
import type { Answer } from "../fakeHost";
import { mountComponent } from "../harness";
import { entry, rule } from "../personalization/fixtures";
import { SETTINGS } from "../screens/mainPage";
import { signedInShell } from "./historyFixtures";

function openShell(extra: Record<string, Answer> = {}) {
  return openPage("/index.html", {
    storage: { "velno.profile.name": "Ana" },
    host: {
      answers: {
        ...signedInShell,
        get_settings: { value: { ...SETTINGS, hotkey: "Ctrl+Alt+KeyD" } },
        update_settings: { value: SETTINGS },
        history_list: { value: { items: [], next_before: null } },
        list_recording_dates: { value: [] },
        history_stats: { error: { kind: "no_network", message: "x" } },
        app_version: { value: "0.0.2" },
        user_data_dir: { value: "/home/ana/.local/share/Velno" },
        user_recordings_dir: { value: "/home/ana/.local/share/Velno/users/u_1/recordings" },
        personalization_list_dictionary: { value: [entry("e1", "Velnora")] },
        personalization_update_dictionary: { value: null },
        personalization_list_injections: { value: [rule("r1", "mi correo", "ana@example.com")] },
        ...extra,
      },
    },
  });
}

type Mods = { shiftKey?: boolean; ctrlKey?: boolean };

/**
 * One key press on the focused element as WebKitGTK delivers it: `key` "Unidentified", the key in
 * `code` alone. Answers whether a handler of the page took it (prevented its default action).
 */
const pressUnnamed = (p: Page, code: string, mods: Mods = {}) =>
  p.evaluate(
    ([code, mods]) => {
      const target = document.activeElement ?? document.body;
      const event = new KeyboardEvent("keydown", { key: "Unidentified", code, bubbles: true, cancelable: true, ...mods });
      return !target.dispatchEvent(event);
    },
    [code, mods] as const,
  );

/** The focused element's accessible name (or text), and whether it lies inside `selector`. */
const focused = (p: Page, selector = "body") =>
  p.evaluate((sel) => {
    const el = document.activeElement as HTMLElement | null;
    return {
      name: el?.getAttribute("aria-label") ?? el?.textContent?.trim() ?? "",
      inside: !!el && el !== document.body && !!el.closest(sel),
    };
  }, selector);

const nav = (p: Page, name: string) => p.locator("aside").getByRole("button", { name, exact: true });

describe("the boxes that hold the focus", () => {
  it("the delete confirmation wraps on an unnamed Shift+Tab and Tab, and closes on an unnamed Escape", async () => {
    const { page: p } = await openShell();
    await nav(p, "Inyecciones").click();
    const trigger = p.getByRole("button", { name: "Eliminar «mi correo»", exact: true });
    await trigger.focus();
    await p.keyboard.press("Enter");
    const box = ".confirm-popover";
    await expect.poll(() => focused(p, box)).toEqual({ name: "Cancelar", inside: true });
    expect(await pressUnnamed(p, "Tab", { shiftKey: true })).toBe(true);
    expect(await focused(p, box)).toEqual({ name: "Borrar", inside: true });
    expect(await pressUnnamed(p, "Tab")).toBe(true);
    expect(await focused(p, box)).toEqual({ name: "Cancelar", inside: true });
    await pressUnnamed(p, "Escape");
    await expect.poll(() => p.locator(box).count()).toBe(0);
    expect(await trigger.evaluate((el) => el === document.activeElement)).toBe(true);
  });

  it("the notifications popover keeps the focus on an unnamed Shift+Tab and closes on an unnamed Escape", async () => {
    const { page: p } = await openShell();
    const bell = p.getByRole("button", { name: "Notificaciones", exact: true });
    await bell.focus();
    await p.keyboard.press("Enter");
    await expect.poll(async () => (await focused(p, ".notifications")).inside).toBe(true);
    // Nothing inside takes the focus but the box itself: the press is taken, the focus stays.
    expect(await pressUnnamed(p, "Tab", { shiftKey: true })).toBe(true);
    expect((await focused(p, ".notifications")).inside).toBe(true);
    await pressUnnamed(p, "Escape");
    await expect.poll(() => p.locator(".notifications").count()).toBe(0);
    expect(await bell.evaluate((el) => el === document.activeElement)).toBe(true);
  });

  it("the forced-update dialog keeps the focus on its button on an unnamed Shift+Tab", async () => {
    const { page: p } = await openPage("/index.html", {
      host: {
        answers: {
          ...signedInShell,
          get_settings: { error: { kind: "io", message: "not needed here" } },
          app_version: { value: "0.0.2" },
          history_list: { error: { kind: "upgrade_required", message: "Actualiza la aplicación" } },
        },
      },
    });
    const download = p.getByRole("button", { name: "Descargar la última versión", exact: true });
    await download.waitFor();
    // The dialog took the focus itself before its button was drawn; Shift+Tab reaches the button
    // and stays there.
    expect((await focused(p, '[role="dialog"]')).inside).toBe(true);
    for (let i = 0; i < 3; i++) {
      expect(await pressUnnamed(p, "Tab", { shiftKey: true }), `press ${i + 1}`).toBe(true);
      expect(await download.evaluate((el) => el === document.activeElement), `press ${i + 1}`).toBe(true);
    }
  });

  it("the settings overlay wraps on an unnamed Shift+Tab and closes on an unnamed Escape", async () => {
    const { page: p } = await openShell();
    const opener = p.locator(".sidebar-footer").getByRole("button", { name: "Ajustes", exact: true });
    await opener.focus();
    await p.keyboard.press("Enter");
    const dialog = '[role="dialog"][aria-label="Ajustes"]';
    await expect.poll(async () => (await focused(p, dialog)).inside).toBe(true);
    const first = await focused(p, dialog);
    expect(await pressUnnamed(p, "Tab", { shiftKey: true })).toBe(true);
    const last = await focused(p, dialog);
    expect(last.inside).toBe(true);
    expect(last.name).not.toBe(first.name);
    await pressUnnamed(p, "Escape");
    await expect.poll(() => p.locator(dialog).count()).toBe(0);
    expect(await opener.evaluate((el) => el === document.activeElement)).toBe(true);
  });
});

describe("the keys of menus and editors", () => {
  it("the account menu opens, moves and closes on unnamed arrows, Home, End and Escape", async () => {
    const { page: p } = await openShell();
    const account = p.getByRole("button", { name: "Ana", exact: true });
    await account.focus();
    await pressUnnamed(p, "ArrowDown");
    const at = async () => (await focused(p, '[role="menu"]')).name;
    await expect.poll(at).toBe("Ajustes");
    for (const [code, name] of [
      ["ArrowDown", "Cerrar sesión"],
      ["ArrowUp", "Ajustes"],
      ["End", "Cerrar sesión"],
      ["Home", "Ajustes"],
    ]) {
      expect(await pressUnnamed(p, code), code).toBe(true);
      expect(await at(), code).toBe(name);
    }
    await pressUnnamed(p, "Escape");
    await expect.poll(() => p.getByRole("menu").count()).toBe(0);
    expect(await account.evaluate((el) => el === document.activeElement)).toBe(true);
  });

  it("the editor saves on an unnamed Ctrl+Enter in its text area and closes on an unnamed Escape", async () => {
    const { page: p, host } = await openShell();
    await nav(p, "Diccionario").click();
    await p.getByRole("button", { name: "Editar «Velnora»", exact: true }).click();
    const dialog = p.getByRole("dialog");
    await dialog.locator("textarea").focus();
    await p.keyboard.type("la marca");
    expect(await pressUnnamed(p, "NumpadEnter", { ctrlKey: true })).toBe(true);
    await host.waitForCall("personalization_update_dictionary");
    await expect.poll(() => dialog.count()).toBe(0);
    await p.getByRole("button", { name: "Editar «Velnora»", exact: true }).click();
    await dialog.waitFor();
    await pressUnnamed(p, "Escape");
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await host.calls("personalization_update_dictionary")).toHaveLength(1);
  });

  it("the chord recorder stops capturing on an unnamed Escape", async () => {
    const { page: p } = await openShell();
    await p.locator(".sidebar-footer").getByRole("button", { name: "Ajustes", exact: true }).click();
    const recorder = p.locator(".hotkey-recorder-button");
    await recorder.click();
    await expect.poll(() => p.getByText("Pulsa la combinación…").count()).toBe(1);
    await pressUnnamed(p, "Escape");
    await expect.poll(() => p.getByText("Pulsa la combinación…").count()).toBe(0);
    // The press stopped at the recorder: the overlay stays open.
    expect(await p.getByRole("dialog", { name: "Ajustes" }).count()).toBe(1);
  });

  it("the chord recorder lets an unnamed Shift+Tab go on to the next control and stops capturing", async () => {
    const { page: p } = await openShell();
    await p.locator(".sidebar-footer").getByRole("button", { name: "Ajustes", exact: true }).click();
    const recorder = p.locator(".hotkey-recorder-button");
    await recorder.click();
    await expect.poll(() => p.getByText("Pulsa la combinación…").count()).toBe(1);
    // Not taken: the engine's own focus move goes on.
    expect(await pressUnnamed(p, "Tab", { shiftKey: true })).toBe(false);
    await expect.poll(() => p.getByText("Pulsa la combinación…").count()).toBe(0);
    expect(await p.getByRole("alert").count()).toBe(0);
  });

  it("the notes box saves on an unnamed Ctrl+Enter", async () => {
    const { page: p, host } = await mountComponent(
      "views/Comentarios/ComentariosView",
      { focusSignal: 0 },
      {
        host: {
          answers: {
            list_notes: { value: [] },
            save_note: { value: { id: "n1", created_at: "2026-03-02T08:30:00Z", content: "idea" } },
          },
        },
      },
    );
    const box = p.getByRole("textbox", { name: "Comentario" });
    await box.fill("idea");
    await box.focus();
    expect(await pressUnnamed(p, "Enter", { ctrlKey: true })).toBe(true);
    await host.waitForCall("save_note");
    expect((await host.calls("save_note"))[0].args).toEqual({ content: "idea" });
  });
});
