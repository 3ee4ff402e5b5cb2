// Where the keyboard focus goes when the control that had it leaves the page: never to the page's
// body (no ring, Enter and Space dead), but to the nearest control that makes sense: the new row,
// the next row's same button, the list's add button, the field or button that took the place of
// the one pressed. And the note being written, which outlives a visit to another view.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openPage } from "../browser";
import type { Answer } from "../fakeHost";
import { mountComponent } from "../harness";
import { entry, note, rule, trait } from "../personalization/fixtures";
import { NEEDS_ONBOARDING, SETTINGS, SIGNED_OUT, openMain } from "../screens/mainPage";
import { item, page as historyPage, recording, signedInShell } from "./historyFixtures";

function openShell(answers: Record<string, Answer> = {}, queues: Record<string, Answer[]> = {}, storage: Record<string, string> = {}) {
  return openPage("/index.html", {
    storage: { "velno.profile.name": "Ana", ...storage },
    host: {
      answers: {
        ...signedInShell,
        get_settings: { value: SETTINGS },
        update_settings: { value: SETTINGS },
        history_list: { value: { items: [], next_before: null } },
        list_recording_dates: { value: [] },
        history_stats: { error: { kind: "no_network", message: "x" } },
        app_version: { value: "0.0.2" },
        auth_logout: { value: null },
        ...answers,
      },
      queues,
    },
  });
}

const nav = (p: Page, name: string) => p.locator("aside").getByRole("button", { name, exact: true });
const button = (p: Page, name: string) => p.getByRole("button", { name, exact: true });

/** What has the focus: its accessible name (else placeholder, else text), or "(body)" when nothing has. */
const focusedName = (p: Page) =>
  p.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return "(body)";
    return el.getAttribute("aria-label") ?? el.getAttribute("placeholder") ?? el.textContent?.trim() ?? "";
  });

/** Focuses the control named `name` and presses Enter on it, as a keyboard user does. */
async function press(p: Page, name: string) {
  await button(p, name).focus();
  await p.keyboard.press("Enter");
}

/** Opens the delete confirmation from its trigger and confirms with the keyboard. */
async function confirmDelete(p: Page, trigger: string) {
  await press(p, trigger);
  await p.locator(".confirm-popover").waitFor();
  await p.locator(".confirm-popover").getByRole("button", { name: "Borrar", exact: true }).focus();
  await p.keyboard.press("Enter");
}

describe("the first item of an empty list", () => {
  it.each([
    {
      view: "Diccionario",
      list: "personalization_list_dictionary",
      create: "personalization_create_dictionary",
      opener: "Añadir mi primera entrada",
      saveLabel: "Crear entrada",
      fill: ["Ñandú"],
      created: entry("e1", "Ñandú"),
      lands: "Editar «Ñandú»",
    },
    {
      view: "Inyecciones",
      list: "personalization_list_injections",
      create: "personalization_create_injection",
      opener: "Crear mi primera inyección",
      saveLabel: "Crear inyección",
      fill: ["mi correo", "ana@example.com"],
      created: rule("r1", "mi correo", "ana@example.com"),
      lands: "Editar «mi correo»",
    },
  ])("$view: once saved, the focus lands on the new row's edit button", async (c) => {
    const { page: p, host } = await openShell({ [c.list]: { value: [c.created] }, [c.create]: { value: c.created.id } }, { [c.list]: [{ value: [] }] });
    await nav(p, c.view).click();
    await press(p, c.opener);
    const fields = p.getByRole("dialog").locator("input, textarea");
    for (const [i, text] of c.fill.entries()) await fields.nth(i).fill(text);
    await press(p, c.saveLabel);
    await host.waitForCall(c.create);
    await expect.poll(() => p.getByRole("button", { name: c.lands, exact: true }).count()).toBe(1);
    await expect.poll(() => focusedName(p)).toBe(c.lands);
  });
});

describe("a confirmed delete", () => {
  it.each<{ view: string; answers: Record<string, Answer>; rows: string[]; last: string }>([
    {
      view: "Diccionario",
      answers: {
        personalization_list_dictionary: { value: [entry("e1", "Ana"), entry("e2", "Beto"), entry("e3", "Carla")] },
        personalization_delete_dictionary: { value: null },
      },
      rows: ["Eliminar «Ana»", "Eliminar «Beto»", "Eliminar «Carla»"],
      last: "Añadir entrada",
    },
    {
      view: "Inyecciones",
      answers: {
        personalization_list_injections: { value: [rule("r1", "mi correo", "a@b.es"), rule("r2", "mi web", "b.es"), rule("r3", "mi iban", "ES00")] },
        personalization_delete_injection: { value: null },
      },
      rows: ["Eliminar «mi correo»", "Eliminar «mi web»", "Eliminar «mi iban»"],
      last: "Añadir inyección",
    },
  ])("$view: the focus goes to the next row's delete button, from the last row to the previous, then to the add button", async (c) => {
    const { page: p } = await openShell(c.answers);
    await nav(p, c.view).click();
    const [first, second, third] = c.rows;
    await button(p, first).waitFor();
    await confirmDelete(p, first);
    await expect.poll(() => focusedName(p)).toBe(second);
    await confirmDelete(p, third);
    await expect.poll(() => focusedName(p)).toBe(second);
    await confirmDelete(p, second);
    await expect.poll(() => focusedName(p)).toBe(c.last);
  });

  it("History: the focus goes to the next row's delete button, and after the last row to the search box", async () => {
    const now = Date.now();
    const at = (minutes: number) => new Date(now - minutes * 60_000).toISOString();
    const { page: p } = await openShell({
      history_list: { value: historyPage([item("h1", at(5), "uno"), item("h2", at(10), "dos")]) },
      history_delete: { value: null },
    });
    await nav(p, "Historial").click();
    const rows = p.locator(".history-row");
    await expect.poll(() => rows.count()).toBe(2);
    await rows.nth(0).getByRole("button", { name: "Borrar", exact: true }).focus();
    await p.keyboard.press("Enter");
    await p.locator(".confirm-popover").getByRole("button", { name: "Borrar", exact: true }).focus();
    await p.keyboard.press("Enter");
    await expect.poll(() => rows.count()).toBe(1);
    expect(await rows.nth(0).evaluate((row) => row.contains(document.activeElement))).toBe(true);
    expect(await focusedName(p)).toBe("Borrar");
    await p.keyboard.press("Enter");
    await p.locator(".confirm-popover").getByRole("button", { name: "Borrar", exact: true }).focus();
    await p.keyboard.press("Enter");
    await expect.poll(() => rows.count()).toBe(0);
    await expect.poll(() => focusedName(p)).toBe("Buscar en tus transcripciones…");
  });

  it("Perfil: deleting an observation moves the focus to the next one's button, the last to the view's entry", async () => {
    const { page: p } = await openShell({
      personalization_list_profile_traits: { value: [trait("t1"), trait("t2")] },
      personalization_delete_profile_trait: { value: null },
    });
    await nav(p, "Perfil").click();
    const cards = p.locator(".trait-card");
    await expect.poll(() => cards.count()).toBe(2);
    await cards.nth(0).getByRole("button", { name: "Borrar esta observación" }).focus();
    await p.keyboard.press("Enter");
    await expect.poll(() => cards.count()).toBe(1);
    expect(await cards.nth(0).evaluate((card) => card.contains(document.activeElement))).toBe(true);
    await p.keyboard.press("Enter");
    await expect.poll(() => cards.count()).toBe(0);
    await expect.poll(() => nav(p, "Perfil").evaluate((el) => el === document.activeElement)).toBe(true);
  });

  it("Comentarios: deleting a note moves the focus to the next note's button, the last to the writing box", async () => {
    const note = (id: string, content: string) => ({ id, created_at: "2026-03-02T08:30:00Z", content });
    const { page: p } = await mountComponent(
      "views/Comentarios/ComentariosView",
      { focusSignal: 0 },
      { host: { answers: { list_notes: { value: [note("a", "una"), note("b", "otra")] }, delete_note: { value: null } } } },
    );
    const rows = p.locator(".comentarios-row");
    await expect.poll(() => rows.count()).toBe(2);
    for (const left of [1, 0]) {
      await rows.nth(0).getByRole("button", { name: "Borrar nota" }).focus();
      await p.keyboard.press("Enter");
      await p.locator(".confirm-popover").getByRole("button", { name: "Borrar", exact: true }).focus();
      await p.keyboard.press("Enter");
      await expect.poll(() => rows.count()).toBe(left);
    }
    await expect.poll(() => focusedName(p)).toBe("Comentario");
  });
});

describe("controls that give way to others", () => {
  it("'Guardar nota' hands the focus to the writing box once saved, and back to itself after a failure", async () => {
    const saved = { id: "n1", created_at: "2026-03-02T08:30:00Z", content: "idea" };
    const { page: p, host } = await mountComponent(
      "views/Comentarios/ComentariosView",
      { focusSignal: 0 },
      { host: { answers: { list_notes: { value: [] }, save_note: { value: saved } } } },
    );
    const box = p.getByRole("textbox", { name: "Comentario" });
    await box.fill("idea");
    await press(p, "Guardar nota");
    await expect.poll(() => p.locator(".comentarios-row").count()).toBe(1);
    await expect.poll(() => focusedName(p)).toBe("Comentario");
    await host.answer("save_note", { error: { kind: "io", message: "disk" } });
    await box.fill("otra");
    await press(p, "Guardar nota");
    await expect.poll(() => p.getByRole("alert").count()).toBe(1);
    await expect.poll(() => focusedName(p)).toBe("Guardar nota");
  });

  it("'Restablecer' leaves the focus on the chord's own control", async () => {
    const { page: p } = await openShell({ get_settings: { value: { ...SETTINGS, hotkey: "Ctrl+Alt+KeyD" } } });
    await p.locator(".sidebar-footer").getByRole("button", { name: "Ajustes", exact: true }).click();
    await press(p, "Restablecer");
    await expect.poll(() => button(p, "Restablecer").count()).toBe(0);
    expect(await focusedName(p)).toBe("Ctrl + Espacio: atajo actual. Pulsa para cambiarlo");
  });

  it("the sign-in form's links hand the focus to the e-mail field", async () => {
    const { page: p } = await openMain({ session: SIGNED_OUT });
    const email = p.locator("#login-email");
    for (const link of ["Regístrate", "← Volver a iniciar sesión", "¿Olvidaste la contraseña?", "← Volver a iniciar sesión"]) {
      await press(p, link);
      await expect.poll(() => email.evaluate((el) => el === document.activeElement), { message: link }).toBe(true);
    }
  });

  it("signing out hands the focus to the sign-in form's e-mail field", async () => {
    const { page: p } = await openShell();
    await p.locator(".account-button").focus();
    await p.keyboard.press("Enter");
    await p.getByRole("menuitem", { name: "Cerrar sesión" }).focus();
    await p.keyboard.press("Enter");
    await p.waitForSelector('[data-screen="sign-in"]');
    await expect.poll(() => p.locator("#login-email").evaluate((el) => el === document.activeElement)).toBe(true);
  });

  it("onboarding: 'Cambiar atajo' hands the focus to 'Cancelar', and its Escape back to 'Cambiar atajo'", async () => {
    const { page: p } = await openMain({ session: NEEDS_ONBOARDING });
    await walkOnboardingTo(p, 4);
    await press(p, "Cambiar atajo");
    await expect.poll(() => focusedName(p)).toBe("Cancelar");
    await p.keyboard.press("Escape");
    await expect.poll(() => focusedName(p)).toBe("Cambiar atajo");
    // With the focus on the button, the chord held down long enough to repeat is still practice.
    await p.keyboard.down("Control");
    await p.keyboard.down("Space");
    await p.keyboard.down("Space");
    await p.keyboard.up("Space");
    await p.keyboard.up("Control");
    expect(await button(p, "Cambiar atajo").count()).toBe(1);
    expect(await p.locator(".onb-heading").first().textContent()).toBe("Púlsalo otra vez para parar.");
  });

  it("after the onboarding's finale, the focus lands on the current view's entry in the sidebar", async () => {
    const { page: p, host } = await openMain({
      session: NEEDS_ONBOARDING,
      storage: { "velno.lab.onboarding-finale": "directo" },
      answers: { list_recording_dates: { value: [] }, history_stats: { error: { kind: "no_network", message: "x" } } },
    });
    await walkOnboardingTo(p, 5);
    await host.emit("transcribed", { result: { text: "x" } });
    await press(p, "Entrar en Velno");
    await p.waitForSelector('[data-screen="shell"]');
    await expect.poll(() => nav(p, "Inicio").evaluate((el) => el === document.activeElement)).toBe(true);
  });
});

/** Whether `control` holds the keyboard focus. */
const holds = (control: Locator) => control.evaluate((el) => el === document.activeElement);

const REFUSED: Answer = { error: { kind: "no_network", message: "sin red" } };
const ago = (minutes: number) => new Date(Date.now() - minutes * 60_000).toISOString();
const failedRecording = (uuid: string, minutes: number) => recording(uuid, ago(minutes), "failed", { last_error: "network: offline" });
const localFailures = (...records: ReturnType<typeof recording>[]) => ({
  list_recording_dates: { value: ["2026-03-02"] },
  list_recordings_for_date: { value: records },
});

describe("a button busy with the service keeps the focus", () => {
  it.each<{
    name: string;
    answers: Record<string, Answer>;
    storage?: Record<string, string>;
    signedOut?: true;
    /** Brings the control on screen. */
    open: (p: Page) => Promise<void>;
    control: (p: Page) => Locator;
    key: string;
    cmd: string;
  }>([
    {
      name: "Space on an injection's switch",
      answers: { personalization_list_injections: { value: [rule("r1", "mi correo", "a@b.es")] } },
      open: (p) => nav(p, "Inyecciones").click(),
      control: (p) => p.getByRole("switch"),
      key: "Space",
      cmd: "personalization_update_injection",
    },
    {
      name: "Perfil's 'Sí, reiniciar'",
      answers: { personalization_list_profile_traits: { value: [trait("t1")] } },
      open: async (p) => {
        await nav(p, "Perfil").click();
        await button(p, "Reiniciar perfil").click();
      },
      control: (p) => p.locator(".reset-confirm"),
      key: "Enter",
      cmd: "personalization_reset_profile",
    },
    {
      name: "Historial's 'Reintentar'",
      answers: localFailures(failedRecording("f", 5)),
      open: (p) => nav(p, "Historial").click(),
      control: (p) => p.locator('.history-row[data-uuid="f"]').getByRole("button", { name: "Reintentar" }),
      key: "Enter",
      cmd: "retry_transcription",
    },
    {
      name: "an editor's save",
      answers: { personalization_list_injections: { value: [] } },
      open: async (p) => {
        await nav(p, "Inyecciones").click();
        await button(p, "Añadir inyección").click();
        const fields = p.getByRole("dialog").locator("input, textarea");
        await fields.nth(0).fill("mi correo");
        await fields.nth(1).fill("a@b.es");
      },
      control: (p) => p.locator(".editor-save"),
      key: "Enter",
      cmd: "personalization_create_injection",
    },
    {
      name: "Historial's 'Cargar más'",
      answers: { history_list: { value: historyPage([item("h1", ago(5))], "cursor-1") } },
      open: (p) => nav(p, "Historial").click(),
      control: (p) => p.locator(".history-more"),
      key: "Enter",
      cmd: "history_list",
    },
    {
      name: "the sign-in form's 'Entrar'",
      signedOut: true,
      answers: {},
      open: async (p) => {
        await p.locator("#login-email").fill("ana@example.es");
        await p.locator("#login-pass").fill("una clave larga");
      },
      control: (p) => p.locator(".auth-form button[type=submit]"),
      key: "Enter",
      cmd: "auth_login",
    },
  ])("$name: on it while the service holds the answer, and after a refusal", async (c) => {
    const opened = c.signedOut
      ? await openMain({ session: SIGNED_OUT, answers: c.answers })
      : await openShell(c.answers, {}, c.storage);
    const { page: p, host } = opened;
    await c.open(p);
    const control = c.control(p);
    await control.waitFor();
    const callsBefore = (await host.calls(c.cmd)).length;
    await host.answer(c.cmd, { held: true });
    await control.focus();
    await p.keyboard.press(c.key);
    await host.waitForCall(c.cmd, callsBefore + 1);
    // Busy as drawn (disabled, or marked so), then where the focus is.
    await expect.poll(() => control.isDisabled()).toBe(true);
    expect(await holds(control)).toBe(true);
    await host.release(c.cmd, REFUSED);
    await expect.poll(() => control.isDisabled()).toBe(false);
    expect(await holds(control)).toBe(true);
    // Busy is still busy: a second press while held starts nothing.
    await host.answer(c.cmd, { held: true });
    await p.keyboard.press(c.key);
    await host.waitForCall(c.cmd, callsBefore + 2);
    await p.keyboard.press(c.key);
    expect(await host.calls(c.cmd)).toHaveLength(callsBefore + 2);
  });
});

describe("a control that goes, or gives way, hands the focus to the nearest one", () => {
  it("Perfil's reset bar: 'Reiniciar perfil' to 'Cancelar' and back; a reset done to the view's entry", async () => {
    const { page: p } = await openShell({
      personalization_list_profile_traits: { value: [trait("t1")] },
      personalization_reset_profile: { value: null },
    });
    await nav(p, "Perfil").click();
    await press(p, "Reiniciar perfil");
    await expect.poll(() => focusedName(p)).toBe("Cancelar");
    await p.keyboard.press("Enter");
    await expect.poll(() => focusedName(p)).toBe("Reiniciar perfil");
    await p.keyboard.press("Enter");
    await press(p, "Sí, reiniciar");
    await expect.poll(() => p.locator(".trait-card").count()).toBe(0);
    await expect.poll(() => holds(nav(p, "Perfil"))).toBe(true);
  });

  it("a corrector note's 'Borrar nota': the next note's, the last one's to 'Añadir nota'", async () => {
    const { page: p } = await openShell(
      {
        personalization_list_profile_traits: { value: [trait("t1")] },
        personalization_list_preferences: { value: [note("n1"), note("n2")] },
        personalization_delete_preference: { value: null },
      },
      {},
      { "velno.lab.notas-corrector": "1" },
    );
    await nav(p, "Perfil").click();
    const rows = p.locator(".note-row");
    await expect.poll(() => rows.count()).toBe(2);
    await rows.nth(0).getByRole("button", { name: "Borrar nota" }).focus();
    await p.keyboard.press("Enter");
    await expect.poll(() => rows.count()).toBe(1);
    expect(await rows.nth(0).evaluate((row) => row.contains(document.activeElement))).toBe(true);
    expect(await focusedName(p)).toBe("Borrar nota");
    await p.keyboard.press("Enter");
    await expect.poll(() => rows.count()).toBe(0);
    await expect.poll(() => focusedName(p)).toBe("Añadir nota");
  });

  it("Historial's 'Reintentar' that succeeds: the next row's first action; the last page's 'Cargar más': the first row it brought", async () => {
    const { page: p, host } = await openShell({
      ...localFailures(failedRecording("f", 5)),
      history_list: { value: historyPage([item("s", ago(10), "del servicio")], "cursor-1") },
      retry_transcription: { value: { text: "nuevo", original_text: null, provider: "p", model: "m", latency_ms: 10 } },
    });
    await nav(p, "Historial").click();
    const row = (uuid: string) => p.locator(`.history-row[data-uuid="${uuid}"]`);
    await row("f").getByRole("button", { name: "Reintentar" }).focus();
    await host.answer("list_recordings_for_date", { value: [] });
    await p.keyboard.press("Enter");
    await expect.poll(() => row("f").count()).toBe(0);
    await expect.poll(() => holds(row("s").getByRole("button", { name: "Copiar" }))).toBe(true);

    await host.answer("history_list", { value: historyPage([item("old", ago(60 * 24 * 9), "antiguo")]) });
    await p.locator(".history-more").focus();
    await p.keyboard.press("Enter");
    await expect.poll(() => p.locator(".history-more").count()).toBe(0);
    await expect.poll(() => holds(row("old").getByRole("button", { name: "Copiar" }))).toBe(true);
  });

  it("the dictionary's 'Fijar': the pinned entry's new row, on its edit button", async () => {
    const { page: p } = await openShell(
      {
        personalization_list_dictionary: { value: [entry("e9", "Zoom"), entry("e2", "Beto", "distiller")] },
        personalization_delete_dictionary: { value: null },
        personalization_create_dictionary: { value: "e9" },
      },
      { personalization_list_dictionary: [{ value: [entry("e1", "Zoom", "distiller"), entry("e2", "Beto", "distiller")] }] },
    );
    await nav(p, "Diccionario").click();
    await press(p, "Fijar «Zoom» como tuya");
    await expect.poll(() => button(p, "Fijar «Zoom» como tuya").count()).toBe(0);
    await expect.poll(() => focusedName(p)).toBe("Editar «Zoom»");
  });

  it("the dictionary's 'Fijar' whose creation fails: the editor it opens, once closed, to 'Añadir entrada'", async () => {
    const { page: p } = await openShell(
      {
        personalization_list_dictionary: { value: [entry("e2", "Beto", "distiller")] },
        personalization_delete_dictionary: { value: null },
        personalization_create_dictionary: REFUSED,
      },
      { personalization_list_dictionary: [{ value: [entry("e1", "Zoom", "distiller"), entry("e2", "Beto", "distiller")] }] },
    );
    await nav(p, "Diccionario").click();
    await press(p, "Fijar «Zoom» como tuya");
    await p.getByRole("dialog").waitFor();
    await expect.poll(() => button(p, "Fijar «Zoom» como tuya").count()).toBe(0);
    await p.keyboard.press("Escape");
    await expect.poll(() => p.getByRole("dialog").count()).toBe(0);
    await expect.poll(() => focusedName(p)).toBe("Añadir entrada");
  });

  it("the dictionary's editor, when the new form moves the entry to another letter: its new row's edit button", async () => {
    const { page: p } = await openShell(
      {
        personalization_list_dictionary: { value: [entry("e2", "Beto"), entry("e1", "Zorro")] },
        personalization_update_dictionary: { value: null },
      },
      { personalization_list_dictionary: [{ value: [entry("e1", "Ana"), entry("e2", "Beto")] }] },
    );
    await nav(p, "Diccionario").click();
    await press(p, "Editar «Ana»");
    await p.getByRole("dialog").locator("input").fill("Zorro");
    await press(p, "Guardar");
    await expect.poll(() => p.locator('.letter-group[aria-label="Z"]').count()).toBe(1);
    await expect.poll(() => focusedName(p)).toBe("Editar «Zorro»");
  });

  it("signing in an account already onboarded: the current view's entry, and the next Tab stays in the sidebar", async () => {
    const { page: p } = await openMain({
      session: SIGNED_OUT,
      answers: {
        auth_login: { value: { logged_in: true, email: "ana@example.es", needs_onboarding: false } },
        list_recording_dates: { value: [] },
        history_stats: { error: { kind: "no_network", message: "x" } },
      },
    });
    await p.locator("#login-email").fill("ana@example.es");
    await p.locator("#login-pass").fill("una clave larga");
    await p.keyboard.press("Enter");
    await p.waitForSelector('[data-screen="shell"]');
    await expect.poll(() => holds(nav(p, "Inicio"))).toBe(true);
    await p.keyboard.press("Tab");
    expect(await p.evaluate(() => !!document.activeElement?.closest("aside"))).toBe(true);
  });

  it("the home's 'Ver analíticas': the entry of the view it opened", async () => {
    const { page: p } = await openShell();
    await press(p, "Ver analíticas");
    await expect.poll(() => p.locator("main").getAttribute("data-view")).toBe("analiticas");
    await expect.poll(() => holds(nav(p, "Analíticas"))).toBe(true);
  });
});

describe("the note being written", () => {
  it("stays while the person visits other views, until it is saved; it does not pass to the next account", async () => {
    const saved = { id: "n1", created_at: "2026-03-02T08:30:00Z", content: "pensando" };
    const { page: p } = await openShell(
      {
        list_notes: { value: [] },
        save_note: { value: saved },
        auth_login: { value: { logged_in: true, email: "luis@example.es", needs_onboarding: false } },
      },
      {},
      // Luis used the notebook on this machine before: it comes back with his account.
      { "velno.lab.comentarios": "1", "velno.accounts": JSON.stringify({ "luis@example.es": { lab: ["comentarios"] } }) },
    );
    const box = p.getByRole("textbox", { name: "Comentario" });
    await nav(p, "Comentarios").click();
    await box.pressSequentially("pensando");
    await nav(p, "Historial").click();
    await expect.poll(() => p.locator("main").getAttribute("data-view")).toBe("buzon");
    await nav(p, "Comentarios").click();
    expect(await box.inputValue()).toBe("pensando");
    await button(p, "Guardar nota").click();
    await expect.poll(() => box.inputValue()).toBe("");
    await nav(p, "Inicio").click();
    await nav(p, "Comentarios").click();
    expect(await box.inputValue()).toBe("");

    // A draft left behind at sign-out is not the next account's.
    await box.pressSequentially("solo mío");
    await p.locator(".account-button").click();
    await p.getByRole("menuitem", { name: "Cerrar sesión" }).click();
    await p.waitForSelector('[data-screen="sign-in"]');
    await p.locator("#login-email").fill("luis@example.es");
    await p.locator("#login-pass").fill("una clave larga");
    await button(p, "Entrar").click();
    await p.waitForSelector('[data-screen="shell"]');
    await nav(p, "Comentarios").click();
    expect(await box.inputValue()).toBe("");
  });
});

/** Walks the onboarding to step `n` (4 or 5) the shortest way. */
async function walkOnboardingTo(p: Page, n: 4 | 5) {
  await p.getByPlaceholder("Tu nombre").fill("Ana");
  await button(p, "Continuar").click();
  await button(p, "Lo tengo").click();
  await button(p, "Activar micrófono").click();
  await button(p, "Suena bien").click();
  await expect.poll(() => p.locator(".onboarding").getAttribute("data-step")).toBe("4");
  if (n === 5) {
    await p.keyboard.down("Control");
    await p.keyboard.press("Space");
    await p.keyboard.press("Space");
    await p.keyboard.up("Control");
    await button(p, "Continuar").click();
    await expect.poll(() => p.locator(".onboarding").getAttribute("data-step")).toBe("5");
  }
}
