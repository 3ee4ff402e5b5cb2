// The profile view in Chromium: traits and their removal, the reset, the corrector notes behind
// their experiment switch, and the editor dialog's keyboard, focus, validity and saving states.
import { describe, expect, it } from "vitest";
import { NO_NETWORK, NO_NETWORK_LABEL, mountView, note, texts, trait } from "./fixtures";

const PERFIL = "views/Perfil/PerfilView";
const FIVE = ["t1", "t2", "t3", "t4", "t5"].map((id) => trait(id));
const NOTES_ON = { "velno.lab.notas-corrector": "1" };

describe("traits", () => {
  it("removes a trait at once; a refusal shows the label and the refetch brings it back", async () => {
    const { page: p, host } = await mountView(PERFIL, {
      personalization_list_profile_traits: { value: FIVE },
      personalization_delete_profile_trait: { held: true },
    });
    await expect.poll(() => p.locator(".trait-card").count()).toBe(5);
    await p.locator(".trait-card").nth(2).hover();
    await p.getByRole("button", { name: "Borrar esta observación" }).nth(2).click();
    // No confirmation, and gone before the service answers.
    expect(await p.locator(".trait-card").count()).toBe(4);
    expect((await host.calls("personalization_delete_profile_trait"))[0].args).toEqual({ id: "t3" });
    await host.release("personalization_delete_profile_trait", NO_NETWORK);
    await expect.poll(() => p.getByRole("alert").textContent()).toBe(NO_NETWORK_LABEL);
    await expect.poll(() => p.locator(".trait-card").count()).toBe(5);
    expect(await host.calls("personalization_list_profile_traits")).toHaveLength(2);
  });

  it("does not fetch again after a removal the service accepted", async () => {
    const { page: p, host } = await mountView(PERFIL, {
      personalization_list_profile_traits: { value: FIVE },
      personalization_delete_profile_trait: { value: null },
    });
    await expect.poll(() => p.locator(".trait-card").count()).toBe(5);
    await p.getByRole("button", { name: "Borrar esta observación" }).first().click();
    await host.waitForCall("personalization_delete_profile_trait");
    await p.waitForTimeout(100);
    expect(await p.locator(".trait-card").count()).toBe(4);
    expect(await host.calls("personalization_list_profile_traits")).toHaveLength(1);
    expect(await p.getByRole("alert").count()).toBe(0);
  });

  it("shows the load error and the empty state when nothing was cached", async () => {
    const { page: p } = await mountView(PERFIL, { personalization_list_profile_traits: NO_NETWORK });
    await expect.poll(() => p.getByRole("alert").textContent()).toBe(NO_NETWORK_LABEL);
    expect(await p.getByText("Todavía no he aprendido nada de ti.", { exact: false }).count()).toBe(1);
    expect(await p.getByRole("button", { name: "Reiniciar perfil" }).count()).toBe(0);
  });

  it("waits with the loading line, the corrector notes included", async () => {
    const { page: p, host } = await mountView(
      PERFIL,
      { personalization_list_profile_traits: { held: true }, personalization_list_preferences: { value: [] } },
      { storage: NOTES_ON },
    );
    await host.waitForCall("personalization_list_profile_traits");
    await expect.poll(() => p.getByText("Un segundo…").count()).toBe(1);
    expect(await host.calls("personalization_list_preferences")).toHaveLength(0);
    await host.release("personalization_list_profile_traits", { value: [trait("a", "Escribe con  dos espacios.")] });
    await expect.poll(() => p.getByText("Notas para el corrector").count()).toBe(1);
    expect(await texts(p, ".trait-text")).toEqual(["Escribe con  dos espacios."]);
  });
});

describe("reset", () => {
  it("asks inline, says it is resetting, then shows the empty state without the bar", async () => {
    const { page: p, host } = await mountView(PERFIL, {
      personalization_list_profile_traits: { value: FIVE },
      personalization_reset_profile: { held: true },
    });
    await p.getByRole("button", { name: "Reiniciar perfil" }).click();
    expect(await p.getByText("¿Borrar todo lo aprendido?").count()).toBe(1);
    await p.getByRole("button", { name: "Sí, reiniciar" }).click();
    const running = p.getByRole("button", { name: "Reiniciando…" });
    await expect.poll(() => running.isDisabled()).toBe(true);
    expect(await p.getByRole("button", { name: "Cancelar" }).isDisabled()).toBe(true);
    await host.release("personalization_reset_profile", { value: null });
    await expect.poll(() => p.locator(".trait-card").count()).toBe(0);
    expect(await p.getByText("Todavía no he aprendido nada de ti.", { exact: false }).count()).toBe(1);
    expect(await p.locator(".reset-bar").count()).toBe(0);
  });

  it("keeps the traits and the open confirmation when the reset fails", async () => {
    const { page: p } = await mountView(PERFIL, {
      personalization_list_profile_traits: { value: FIVE },
      personalization_reset_profile: { error: { kind: "conflict", message: "ya no existe" } },
    });
    await p.getByRole("button", { name: "Reiniciar perfil" }).click();
    await p.getByRole("button", { name: "Sí, reiniciar" }).click();
    await expect.poll(() => p.getByRole("alert").textContent()).toBe("ya no existe");
    expect(await p.locator(".trait-card").count()).toBe(5);
    expect(await p.getByRole("button", { name: "Sí, reiniciar" }).isEnabled()).toBe(true);
    await p.getByRole("button", { name: "Cancelar" }).click();
    expect(await p.getByRole("button", { name: "Reiniciar perfil" }).count()).toBe(1);
  });
});

describe("corrector notes", () => {
  it("follow the experiment switch while the view is open", async () => {
    const { page: p, host } = await mountView(PERFIL, {
      personalization_list_profile_traits: { value: FIVE },
      personalization_list_preferences: { value: [note("n1")] },
    });
    await expect.poll(() => p.locator(".trait-card").count()).toBe(5);
    expect(await p.getByText("Notas para el corrector").count()).toBe(0);
    const setFlag = (on: boolean) =>
      p.evaluate((value) => {
        if (value) localStorage.setItem("velno.lab.notas-corrector", "1");
        else localStorage.removeItem("velno.lab.notas-corrector");
        window.dispatchEvent(new Event("velno-lab-changed"));
      }, on);
    await setFlag(true);
    await expect.poll(() => p.getByText("Notas para el corrector").count()).toBe(1);
    expect(await p.getByText("Experimental").count()).toBe(1);
    await expect.poll(() => p.locator(".notes-count").textContent()).toBe("1 nota");
    expect(await host.calls("personalization_list_preferences")).toHaveLength(1);
    await setFlag(false);
    await expect.poll(() => p.getByText("Notas para el corrector").count()).toBe(0);
  });

  it("show the alert and no body when loading fails with nothing cached", async () => {
    const { page: p } = await mountView(
      PERFIL,
      { personalization_list_profile_traits: { value: FIVE }, personalization_list_preferences: NO_NETWORK },
      { storage: NOTES_ON },
    );
    await expect.poll(() => p.locator(".notes-section [role=alert]").textContent()).toBe(NO_NETWORK_LABEL);
    expect(await p.locator(".notes-count").textContent()).toBe("Sin notas");
    expect(await p.locator(".notes-section .empty-state, .notes-section .notes-list").count()).toBe(0);
    // The traits' own alert line stays empty.
    expect(await p.getByRole("alert").count()).toBe(1);
  });

  it.each([
    [[], "Sin notas"],
    [[note("a"), note("b")], "2 notas"],
  ])("counts %j as %s", async (notes, want) => {
    const { page: p } = await mountView(
      PERFIL,
      { personalization_list_profile_traits: { value: [] }, personalization_list_preferences: { value: notes } },
      { storage: NOTES_ON },
    );
    await expect.poll(() => p.locator(".notes-count").textContent()).toBe(want);
    // The count reads "Sin notas" while the list loads too, so the empty state is awaited.
    if (notes.length === 0) {
      await expect.poll(() => p.getByText("No has añadido ninguna nota", { exact: false }).count()).toBe(1);
    }
  });

  it("delete without asking, and the editor edits a note by its id", async () => {
    const { page: p, host } = await mountView(
      PERFIL,
      {
        personalization_list_profile_traits: { value: [] },
        personalization_list_preferences: { value: [note("n1", "Primera"), note("n2", "Segunda")] },
        personalization_delete_preference: { value: null },
        personalization_update_preference: { value: null },
      },
      { storage: NOTES_ON },
    );
    await p.getByRole("button", { name: "Borrar nota" }).first().click();
    await expect.poll(() => texts(p, ".note-text")).toEqual(["Segunda"]);
    expect((await host.calls("personalization_delete_preference"))[0].args).toEqual({ id: "n1" });
    await p.getByRole("button", { name: "Editar nota" }).click();
    const dialog = p.getByRole("dialog", { name: "Editar nota" });
    expect(await dialog.locator("textarea").inputValue()).toBe("Segunda");
    await dialog.locator("textarea").fill("  Segunda, mejor  ");
    await dialog.getByRole("button", { name: "Guardar" }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    expect((await host.calls("personalization_update_preference"))[0].args).toEqual({ id: "n2", pref: { texto: "Segunda, mejor" } });
    expect(await host.calls("personalization_list_preferences")).toHaveLength(2);
  });
});

describe("the editor dialog", () => {
  const open = async (answers: Record<string, unknown> = {}) => {
    const mounted = await mountView(
      PERFIL,
      {
        personalization_list_profile_traits: { value: [] },
        personalization_list_preferences: { value: [] },
        ...answers,
      },
      { storage: NOTES_ON },
    );
    await mounted.page.getByRole("button", { name: "Añadir nota" }).click();
    return { ...mounted, dialog: mounted.page.getByRole("dialog", { name: "Nueva nota para el corrector" }) };
  };

  it("focuses the field, saves only a text that is not blank, and sends it trimmed", async () => {
    const { page: p, host, dialog } = await open({ personalization_create_preference: { held: true } });
    const area = dialog.locator("textarea");
    expect(await area.evaluate((e) => e === document.activeElement)).toBe(true);
    const save = dialog.getByRole("button", { name: "Añadir nota" });
    expect(await save.isDisabled()).toBe(true);
    await area.fill("    ");
    expect(await save.isDisabled()).toBe(true);
    await area.fill("  No uses «estimado»  ");
    expect(await save.isEnabled()).toBe(true);
    await area.press("Control+Enter");
    // One save at a time: the second press while the first runs sends nothing.
    const saving = dialog.getByRole("button", { name: "Guardando…" });
    await expect.poll(() => saving.isDisabled()).toBe(true);
    await area.press("Control+Enter");
    await p.waitForTimeout(50);
    expect(await host.calls("personalization_create_preference")).toHaveLength(1);
    expect((await host.calls("personalization_create_preference"))[0].args).toEqual({ pref: { texto: "No uses «estimado»" } });
    await host.release("personalization_create_preference", { error: { kind: "unauthorized", message: "x" } });
    await expect.poll(() => dialog.getByRole("alert").textContent()).toBe("Tu sesión no es válida. Vuelve a iniciar sesión.");
    expect(await area.inputValue()).toBe("  No uses «estimado»  ");
    expect(await save.isEnabled()).toBe(true);
    // Cmd+Enter saves too; success closes and fetches again.
    await area.press("Meta+Enter");
    await host.releaseWhenHeld("personalization_create_preference", { value: "n9" });
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await host.calls("personalization_list_preferences")).toHaveLength(2);
  });

  it("closes on Escape from anywhere, on the backdrop, on Cancelar and on the close button", async () => {
    const { page: p, host, dialog } = await open();
    await p.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await p.keyboard.press("Escape");
    await expect.poll(() => dialog.count()).toBe(0);
    for (const close of [
      () => p.mouse.click(5, 5),
      () => dialog.getByRole("button", { name: "Cancelar" }).click(),
      () => dialog.getByRole("button", { name: "Cerrar" }).click(),
    ]) {
      await p.getByRole("button", { name: "Añadir nota" }).click();
      await expect.poll(() => dialog.count()).toBe(1);
      await close();
      await expect.poll(() => dialog.count()).toBe(0);
    }
    expect(await host.calls("personalization_create_preference")).toHaveLength(0);
  });

  it("keeps 1,000 characters of a paste, never half of an emoji", async () => {
    const { page: p, dialog } = await open();
    const area = dialog.locator("textarea");
    await area.fill("x".repeat(1500));
    expect(await area.inputValue()).toBe("x".repeat(1000));
    expect(await dialog.locator(".editor-counter").textContent()).toBe("1000 / 1000");
    await area.fill(`${"a".repeat(999)}😀b`);
    const value = await area.inputValue();
    expect(value).toBe("a".repeat(999));
    expect(await dialog.locator(".editor-counter").textContent()).toBe("999 / 1000");
    expect(await p.evaluate(() => document.body.contains(document.querySelector(".editor-overlay")))).toBe(true);
  });
});
