// The dictionary view in Chromium: letter groups in the service's order, badges and their
// tooltip, the subline, removal behind confirmation, the pin's call order and failure paths.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { NO_NETWORK, NO_NETWORK_LABEL, entry, mountView, texts } from "./fixtures";

const DICCIONARIO = "views/Diccionario/DiccionarioView";

describe("groups and badges", () => {
  it.each([
    [["Ávila", "api", "Ñandú", "3D", "Zoom"], ["A", "N", "#", "Z"], [["Ávila", "api"], ["Ñandú"], ["3D"], ["Zoom"]]],
    [["Beta", "Alfa", "Bravo"], ["B", "A", "B"], [["Beta"], ["Alfa"], ["Bravo"]]],
  ])("groups %j by consecutive initials", async (forms, letters, members) => {
    const { page: p } = await mountView(DICCIONARIO, {
      personalization_list_dictionary: { value: forms.map((form, i) => entry(`e${i}`, form)) },
    });
    await expect.poll(() => texts(p, ".letter-mark")).toEqual(letters);
    const groups = await p.locator(".letter-group").evaluateAll((els) =>
      els.map((g) => [...g.querySelectorAll(".entry-form")].map((f) => f.textContent)),
    );
    expect(groups).toEqual(members);
  });

  it("shows origin and vitality, the tooltip on hover, and the subline", async () => {
    const { page: p } = await mountView(DICCIONARIO, {
      personalization_list_dictionary: {
        value: [entry("l", "MCP", "distiller", 4, "Model Context Protocol"), entry("u", "Velnora"), entry("s", "IBAN", "sector", 6)],
      },
    });
    await expect.poll(() => p.locator(".entry-row").count()).toBe(3);
    const tags = await p.locator(".entry-row").evaluateAll((rows) =>
      rows.map((r) => [...r.querySelectorAll(".entry-tag")].map((t) => t.textContent)),
    );
    expect(tags).toEqual([["Del dictado", "Asentándose"], ["A mano"], ["Del dictado", "Consolidada"]]);
    expect(await p.locator(".section-header-sub").textContent()).toBe("3 entradas · 1 tuya");
    expect(await p.getByRole("button", { name: "Fijar «MCP» como tuya" }).count()).toBe(1);
    expect(await p.getByRole("button", { name: "Fijar «Velnora» como tuya" }).count()).toBe(0);
    expect(await texts(p, ".entry-note")).toEqual(["Model Context Protocol"]);
    await p.locator(".entry-badges").first().hover();
    await expect.poll(() => p.getByRole("tooltip").textContent()).toBe(
      "Velno la aprendió con tu uso. Vitalidad 4 de 6 (asentándose): sube cada vez que la usas al dictar y se desvanece si dejas de usarla.",
    );
    await p.locator(".entry-badges").nth(1).hover();
    await expect.poll(() => p.getByRole("tooltip").textContent()).toBe(
      "La añadiste tú. Es permanente: forma parte de tu diccionario y no caduca.",
    );
    await p.mouse.move(1, 1);
    await expect.poll(() => p.getByRole("tooltip").count()).toBe(0);
  });

  it("reads 1 entrada for a single learned entry, and shows the empty state for none", async () => {
    const one = await mountView(DICCIONARIO, { personalization_list_dictionary: { value: [entry("a", "alfa", "distiller")] } });
    await expect.poll(() => one.page.locator(".section-header-sub").textContent()).toBe("1 entrada");
    const none = await mountView(DICCIONARIO, { personalization_list_dictionary: { value: [] } });
    await expect.poll(() => none.page.getByText("Tu diccionario está vacío.", { exact: false }).count()).toBe(1);
    expect(await none.page.locator(".section-header-sub").count()).toBe(0);
    await none.page.getByRole("button", { name: "Añadir mi primera entrada" }).click();
    expect(await none.page.getByRole("dialog", { name: "Nueva entrada" }).count()).toBe(1);
  });

  it("shows the load error and no body when nothing was cached; adding still works", async () => {
    const { page: p } = await mountView(DICCIONARIO, { personalization_list_dictionary: NO_NETWORK });
    await expect.poll(() => p.getByRole("alert").textContent()).toBe(NO_NETWORK_LABEL);
    expect(await p.locator(".empty-state, .letter-group").count()).toBe(0);
    await p.getByRole("button", { name: "Añadir entrada" }).click();
    expect(await p.getByRole("dialog", { name: "Nueva entrada" }).count()).toBe(1);
  });
});

describe("removal", () => {
  it("asks first, removes at once, and a refusal brings the entry back with the label", async () => {
    const list = [entry("a", "alfa"), entry("b", "beta")];
    const { page: p, host } = await mountView(DICCIONARIO, {
      personalization_list_dictionary: { value: list },
      personalization_delete_dictionary: { held: true },
    });
    await p.getByRole("button", { name: "Eliminar «beta»" }).click();
    expect(await p.getByRole("dialog", { name: "¿Borrar «beta» del diccionario? No hay vuelta atrás." }).count()).toBe(1);
    expect(await host.calls("personalization_delete_dictionary")).toHaveLength(0);
    await p.getByRole("button", { name: "Borrar" }).click();
    expect(await texts(p, ".entry-form")).toEqual(["alfa"]);
    await host.release("personalization_delete_dictionary", NO_NETWORK);
    await expect.poll(() => texts(p, ".entry-form")).toEqual(["alfa", "beta"]);
    expect(await p.getByRole("alert").textContent()).toBe(NO_NETWORK_LABEL);
  });
});

describe("a refused delete of the only entry of its letter group", () => {
  const focused = (p: Page) => p.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.tagName ?? "");

  it.each([
    { name: "a group in the middle", forms: ["Ana", "Beto", "Carla"], deleted: "Beto", next: "Carla", letters: ["A", "C"] },
    { name: "the first group", forms: ["Ana", "Beto", "Carla"], deleted: "Ana", next: "Beto", letters: ["B", "C"] },
    // The next row joins the first B group while its neighbour is gone, and leaves it again when it comes back.
    { name: "a row that moves to another group", forms: ["Beta", "Alfa", "Bravo"], deleted: "Alfa", next: "Bravo", letters: ["B"] },
  ])("$name: the focus stays on the next row's delete button", async (c) => {
    const { page: p, host } = await mountView(DICCIONARIO, {
      personalization_list_dictionary: { value: c.forms.map((form, i) => entry(`e${i}`, form)) },
      personalization_delete_dictionary: { held: true },
    });
    const next = p.getByRole("button", { name: `Eliminar «${c.next}»` });
    await p.getByRole("button", { name: `Eliminar «${c.deleted}»` }).focus();
    await p.keyboard.press("Enter");
    await p.locator(".confirm-popover").getByRole("button", { name: "Borrar", exact: true }).focus();
    await p.keyboard.press("Enter");
    await host.waitForCall("personalization_delete_dictionary");
    await expect.poll(() => texts(p, ".letter-mark")).toEqual(c.letters);
    await expect.poll(() => focused(p)).toBe(`Eliminar «${c.next}»`);
    // Marked, to tell afterwards whether the row was drawn anew.
    await next.evaluate((el) => el.closest(".entry-row")?.setAttribute("data-seen", "1"));

    await host.release("personalization_delete_dictionary", NO_NETWORK);
    await expect.poll(() => texts(p, ".entry-form")).toEqual(c.forms);
    expect(await p.getByRole("alert").textContent()).toBe(NO_NETWORK_LABEL);
    expect(await focused(p)).toBe(`Eliminar «${c.next}»`);
    // A row that stays in its group is the same row, never drawn anew.
    if (c.letters.length > 1) expect(await p.locator(".entry-row[data-seen]").count()).toBe(1);
  });
});

describe("pin", () => {
  const learned = entry("l1", "MCP", "distiller", 2);

  it("deletes, then creates the user's entry with nota null, then fetches again", async () => {
    const { page: p, host } = await mountView(DICCIONARIO, {
      personalization_list_dictionary: { value: [learned] },
      personalization_delete_dictionary: { held: true },
      personalization_create_dictionary: { value: "u1" },
    });
    await p.getByRole("button", { name: "Fijar «MCP» como tuya" }).click();
    // Nothing leaves the list before the service answers, and nothing is created yet.
    expect(await texts(p, ".entry-form")).toEqual(["MCP"]);
    expect(await host.calls("personalization_create_dictionary")).toHaveLength(0);
    await host.answer("personalization_list_dictionary", { value: [entry("u1", "MCP", "user", 6)] });
    await host.release("personalization_delete_dictionary", { value: null });
    await expect.poll(() => texts(p, ".entry-tag")).toEqual(["A mano"]);
    const order = (await host.calls()).filter((c) => c.cmd.startsWith("personalization_")).map((c) => [c.cmd, c.args]);
    expect(order).toEqual([
      ["personalization_list_dictionary", {}],
      ["personalization_delete_dictionary", { id: "l1" }],
      ["personalization_create_dictionary", { entry: { form: "MCP", nota: null } }],
      ["personalization_list_dictionary", {}],
    ]);
  });

  it("skips the creation when the deletion fails", async () => {
    const { page: p, host } = await mountView(DICCIONARIO, {
      personalization_list_dictionary: { value: [learned] },
      personalization_delete_dictionary: NO_NETWORK,
    });
    await p.getByRole("button", { name: "Fijar «MCP» como tuya" }).click();
    await expect.poll(() => p.getByRole("alert").textContent()).toBe(NO_NETWORK_LABEL);
    await host.waitForCall("personalization_list_dictionary", 2);
    expect(await host.calls("personalization_create_dictionary")).toHaveLength(0);
    expect(await p.getByRole("dialog").count()).toBe(0);
  });

  it("offers the removed entry back in a new-entry editor when the creation fails", async () => {
    const withNote = entry("l2", "Industrias García", "sector", 5, "Cliente de Bilbao");
    const { page: p, host } = await mountView(DICCIONARIO, {
      personalization_list_dictionary: { value: [withNote] },
      personalization_delete_dictionary: { value: null },
      personalization_create_dictionary: { error: { kind: "provider_unavailable", message: "500" } },
    });
    await p.getByRole("button", { name: "Fijar «Industrias García» como tuya" }).click();
    const dialog = p.getByRole("dialog", { name: "Nueva entrada" });
    await expect.poll(() => dialog.count()).toBe(1);
    const label = "El proveedor no está disponible ahora mismo.";
    expect(await dialog.getByRole("alert").textContent()).toBe(label);
    expect(await dialog.locator("input").inputValue()).toBe("Industrias García");
    expect(await dialog.locator("textarea").inputValue()).toBe("Cliente de Bilbao");
    // The refetch ran all the same, and nothing retried by itself.
    await host.waitForCall("personalization_list_dictionary", 2);
    expect(await host.calls("personalization_create_dictionary")).toHaveLength(1);
    // Saving from the editor creates it as the user's.
    await host.answer("personalization_create_dictionary", { value: "u2" });
    await dialog.getByRole("button", { name: "Crear entrada" }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    expect((await host.calls("personalization_create_dictionary"))[1].args).toEqual({
      entry: { form: "Industrias García", nota: "Cliente de Bilbao" },
    });
  });
});

describe("entry editor", () => {
  it("focuses the term, needs a term that is not blank, sends a blank note as null", async () => {
    const { page: p, host } = await mountView(DICCIONARIO, {
      personalization_list_dictionary: { value: [] },
      personalization_create_dictionary: { value: "n1" },
    });
    await p.getByRole("button", { name: "Añadir entrada" }).click();
    const dialog = p.getByRole("dialog", { name: "Nueva entrada" });
    const term = dialog.locator("input");
    expect(await term.evaluate((e) => e === document.activeElement)).toBe(true);
    const save = dialog.getByRole("button", { name: "Crear entrada" });
    await term.fill("   ");
    expect(await save.isDisabled()).toBe(true);
    await term.fill("  MCP ");
    await dialog.locator("textarea").fill("   ");
    // Ctrl+Enter in the note saves; in the one-line term it does not.
    await term.press("Control+Enter");
    await p.waitForTimeout(50);
    expect(await host.calls("personalization_create_dictionary")).toHaveLength(0);
    await dialog.locator("textarea").press("Control+Enter");
    await expect.poll(() => dialog.count()).toBe(0);
    expect((await host.calls("personalization_create_dictionary"))[0].args).toEqual({ entry: { form: "MCP", nota: null } });
  });

  it("edits an entry by its id and shows a conflict's own message", async () => {
    const { page: p, host } = await mountView(DICCIONARIO, {
      personalization_list_dictionary: { value: [entry("a", "alfa", "user", 6, "la primera")] },
      personalization_update_dictionary: { error: { kind: "conflict", message: "la entrada ya existe" } },
    });
    await p.getByRole("button", { name: "Editar «alfa»" }).click();
    const dialog = p.getByRole("dialog", { name: "Editar entrada" });
    await dialog.locator("input").fill("beta");
    await dialog.getByRole("button", { name: "Guardar" }).click();
    await expect.poll(() => dialog.getByRole("alert").textContent()).toBe("la entrada ya existe");
    expect((await host.calls("personalization_update_dictionary"))[0].args).toEqual({
      id: "a",
      entry: { form: "beta", nota: "la primera" },
    });
    expect(await dialog.locator("input").inputValue()).toBe("beta");
  });
});
