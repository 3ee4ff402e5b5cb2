// The notes view in Chromium: loading, saving by button and by Ctrl+Enter with its guard, the
// status line and its timer, deleting behind the confirmation, the focus, the shell's hookup.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { box as boxOf, openPage } from "../browser";
import type { Answer } from "../fakeHost";
import { mountComponent } from "../harness";
import { pauseClock } from "../pages/historyFixtures";

const NOTES = "views/Comentarios/ComentariosView";
const note = (id: string, created_at: string, content: string) => ({ id, created_at, content });
const OLD = [note("b", "2026-05-05T07:05:00Z", "primera\n\n  con  espacios"), note("a", "ayer por la tarde", "sin fecha")];

const mountNotes = (answers: Record<string, Answer>, focusSignal = 0) => mountComponent(NOTES, { focusSignal }, { host: { answers } });

const box = (page: Page) => page.getByRole("textbox", { name: "Comentario" });
const saveButton = (page: Page) => page.getByRole("button", { name: "Guardar nota", exact: true });
const rows = (page: Page) => page.locator(".comentarios-row");
const focused = (page: Page) => box(page).evaluate((e) => e === document.activeElement);

describe("the list", () => {
  it("shows the wait, then the notes in answer order with their date lines and kept whitespace", async () => {
    const { page, host } = await mountNotes({ list_notes: { held: true } });
    expect(await page.locator("h1").textContent()).toBe("Comentarios");
    expect(await page.locator(".comentarios-notes").innerText()).toContain("Un segundo…");
    await host.releaseWhenHeld("list_notes", { value: OLD });
    await expect.poll(() => rows(page).count()).toBe(2);
    expect(await rows(page).nth(0).locator(".comentarios-date").innerText()).toBe("MARTES, 5 DE MAYO, 09:05");
    expect(await rows(page).nth(0).locator(".comentarios-content").innerText()).toBe("primera\n\n  con  espacios");
    expect(await rows(page).nth(1).locator(".comentarios-date").innerText()).toBe("AYER POR LA TARDE");
    expect(await page.getByText("Un segundo…").count()).toBe(0);
  });

  it.each([
    ["an empty answer", { value: [] }],
    ["a failure", { error: { kind: "config", message: "no active account for user-scoped local storage" } }],
  ] as [string, Answer][])("shows the empty-list text after %s", async (_, answer) => {
    const { page, trap } = await mountNotes({ list_notes: answer });
    await expect
      .poll(() => page.getByText("Todavía no has soltado nada. Cuando algo te chirríe, escríbelo aquí arriba.", { exact: true }).count())
      .toBe(1);
    if ("error" in answer) expect(trap.consoleErrors.some((m) => m.startsWith("list_notes failed"))).toBe(true);
  });

  it("deletes a note after the confirmation; a failed delete keeps it", async () => {
    const { page, host, trap } = await mountNotes({ list_notes: { value: OLD }, delete_note: { value: null } });
    await expect.poll(() => rows(page).count()).toBe(2);
    const first = rows(page).nth(0);
    await first.hover();
    await first.getByRole("button", { name: "Borrar nota" }).click();
    const confirm = page.getByRole("dialog", { name: "¿Borrar esta nota? No hay vuelta atrás." });
    expect(await confirm.count()).toBe(1);
    expect(await host.calls("delete_note")).toHaveLength(0);
    await confirm.getByRole("button", { name: "Cancelar" }).click();
    expect(await host.calls("delete_note")).toHaveLength(0);
    await first.hover();
    await first.getByRole("button", { name: "Borrar nota" }).click();
    await page.getByRole("button", { name: "Borrar", exact: true }).click();
    await expect.poll(() => rows(page).count()).toBe(1);
    expect((await host.calls("delete_note"))[0].args).toEqual({ id: "b" });

    await host.answer("delete_note", { error: { kind: "io", message: "disk" } });
    await rows(page).nth(0).hover();
    await rows(page).nth(0).getByRole("button", { name: "Borrar nota" }).click();
    await page.getByRole("button", { name: "Borrar", exact: true }).click();
    await expect.poll(() => trap.consoleErrors.some((m) => m.startsWith("delete_note failed"))).toBe(true);
    expect(await rows(page).count()).toBe(1);
    expect(await page.getByRole("alert").count()).toBe(0);
  });
});

describe("saving", () => {
  it("refuses blank text, saves trimmed by button, puts the note on top and empties the box", async () => {
    const saved = note("c", "2026-03-02T08:30:00Z", "línea uno\n\nlínea dos");
    const { page, host } = await mountNotes({ list_notes: { value: OLD }, save_note: { value: saved } });
    await expect.poll(() => rows(page).count()).toBe(2);
    // "Guardada" is checked below: its timer waits for the page clock.
    await pauseClock(page);
    await box(page).fill("  \n\n \t");
    expect(await saveButton(page).isDisabled()).toBe(true);
    await box(page).press("Control+Enter");
    expect(await host.calls("save_note")).toHaveLength(0);
    await box(page).fill("\n\n  línea uno\n\nlínea dos  \n");
    expect(await saveButton(page).isDisabled()).toBe(false);
    await saveButton(page).click();
    await expect.poll(() => rows(page).count()).toBe(3);
    expect((await host.calls("save_note"))[0].args).toEqual({ content: "línea uno\n\nlínea dos" });
    expect(await rows(page).nth(0).locator(".comentarios-content").innerText()).toBe("línea uno\n\nlínea dos");
    expect(await box(page).inputValue()).toBe("");
    expect(await page.getByRole("status").textContent()).toBe("Guardada");
  });

  it("saves once for two quick Ctrl+Enter presses, without a new line, and Cmd+Enter saves too", async () => {
    const { page, host } = await mountNotes({ list_notes: { value: [] }, save_note: { held: true } });
    await box(page).fill("idea");
    await box(page).press("Control+Enter");
    await box(page).press("Control+Enter");
    await host.waitForCall("save_note");
    expect(await page.getByRole("status").textContent()).toBe("Guardando…");
    expect(await saveButton(page).isDisabled()).toBe(true);
    await host.release("save_note", { value: note("n1", "2026-03-02T08:30:00Z", "idea") });
    await expect.poll(() => rows(page).count()).toBe(1);
    expect(await host.calls("save_note")).toHaveLength(1);
    expect(await box(page).inputValue()).toBe("");

    await box(page).fill("otra");
    await box(page).press("Meta+Enter");
    await host.releaseWhenHeld("save_note", { value: note("n2", "2026-03-02T08:31:00Z", "otra") });
    await expect.poll(() => rows(page).count()).toBe(2);
    expect(await host.calls("save_note")).toHaveLength(2);
  });

  it("shows Guardada for 1,500 ms; a save within that time is not cut short by the earlier timer", async () => {
    const { page, host } = await mountNotes({ list_notes: { value: [] }, save_note: { value: note("n1", "2026-03-02T08:30:00Z", "uno") } });
    await pauseClock(page);
    await box(page).fill("uno");
    await saveButton(page).click();
    await expect.poll(() => page.getByRole("status").textContent()).toBe("Guardada");
    await page.clock.runFor(1000);
    expect(await page.getByRole("status").textContent()).toBe("Guardada");
    await host.answer("save_note", { held: true });
    await box(page).fill("dos");
    await saveButton(page).click();
    await expect.poll(() => page.getByRole("status").textContent()).toBe("Guardando…");
    await page.clock.runFor(1000);
    expect(await page.getByRole("status").textContent()).toBe("Guardando…");
    await host.release("save_note", { value: note("n2", "2026-03-02T08:32:00Z", "dos") });
    await expect.poll(() => page.getByRole("status").textContent()).toBe("Guardada");
    await page.clock.runFor(1400);
    expect(await page.getByRole("status").textContent()).toBe("Guardada");
    await page.clock.runFor(200);
    await expect.poll(() => page.getByRole("status").count()).toBe(0);
    expect((await boxOf(page.locator(".comentarios-status"))).height).toBeGreaterThan(0);
  });

  it("keeps the text on a failed save and shows the error with its label as tooltip", async () => {
    const { page } = await mountNotes({
      list_notes: { value: [] },
      save_note: { error: { kind: "config", message: "invalid configuration: no active account for user-scoped local storage" } },
    });
    await box(page).fill("  se queda ");
    await saveButton(page).click();
    const alert = page.getByRole("alert");
    await expect.poll(() => alert.textContent()).toBe("Se nos ha ido el santo al cielo. Inténtalo otra vez.");
    expect(await alert.getAttribute("data-tooltip")).toBe("Configuración incorrecta o falta una clave de API.");
    expect(await box(page).inputValue()).toBe("  se queda ");
    expect(await rows(page).count()).toBe(0);
  });
});

describe("focus", () => {
  it("focuses the box on mount", async () => {
    const { page } = await mountNotes({ list_notes: { held: true } }, 3);
    await expect.poll(() => focused(page)).toBe(true);
  });

  it("through the shell: the notes shortcut opens the view with a focused box, then only refocuses it", async () => {
    const { page, host } = await openPage("/index.html", {
      storage: { "velno.lab.comentarios": "1" },
      host: {
        answers: {
          get_settings: { error: { kind: "config", message: "x" } },
          list_audio_devices: { value: [] },
          recording_status: { value: null },
          session_status: { value: { logged_in: true, email: "ana@example.es", needs_onboarding: false } },
          hotkey_paused: { value: false },
          history_list: { value: { items: [], next_before: null } },
          list_recording_dates: { value: [] },
          history_stats: { error: { kind: "no_network", message: "sin red" } },
          list_notes: { value: [] },
        },
      },
    });
    await page.getByRole("button", { name: "Historial", exact: true }).first().click();
    await expect.poll(() => page.locator("main").getAttribute("data-view")).toBe("buzon");
    await host.emit("note-shortcut-pressed", {});
    await expect.poll(() => page.locator("main").getAttribute("data-view")).toBe("comentarios");
    await expect.poll(() => focused(page)).toBe(true);
    expect(await box(page).inputValue()).toBe("");
    await box(page).pressSequentially("pensando");
    await page.locator("h1").click();
    await host.emit("note-shortcut-pressed", {});
    await expect.poll(() => focused(page)).toBe(true);
    expect(await box(page).inputValue()).toBe("pensando");
    expect(await host.calls("list_notes")).toHaveLength(1);
    // Leaving keeps the text being written; coming back fetches the notes again.
    await page.getByRole("button", { name: "Inicio", exact: true }).first().click();
    await page.getByRole("button", { name: "Comentarios", exact: true }).first().click();
    await expect.poll(() => focused(page)).toBe(true);
    expect(await box(page).inputValue()).toBe("pensando");
    expect(await host.calls("list_notes")).toHaveLength(2);
  });
});
