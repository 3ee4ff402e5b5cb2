// The injections view in Chromium: counts, the optimistic switch and its races, removal, the
// editor, and the typed expansion after a creation and on hover, on the page clock.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { NO_NETWORK, NO_NETWORK_LABEL, mountView, pauseClock, rule } from "./fixtures";

const INYECCIONES = "views/Inyecciones/InyeccionesView";

const card = (p: Page, keyword: string) =>
  p.locator(".injection-card").filter({ has: p.locator(".injection-keyword").getByText(keyword, { exact: true }) });
const expansionOf = (c: Locator) => c.locator(".typed-expansion");
const shownText = (c: Locator) =>
  expansionOf(c).evaluate((e) => [...e.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join(""));
const hasCaret = (c: Locator) => c.locator(".typed-caret").count().then((n) => n === 1);

/** Advances the page clock by single typing steps, letting each step draw before the next. */
async function typeSteps(p: Page, c: Locator, want: string[]): Promise<void> {
  for (const text of want) {
    await p.clock.runFor(24);
    await expect.poll(() => shownText(c)).toBe(text);
  }
}

describe("counts", () => {
  it.each([
    [[rule("a", "uno", "1", true), rule("b", "dos", "2", false)], "2 reglas · 1 activa"],
    [[rule("a", "uno", "1", true)], "1 regla · 1 activa"],
  ])("subline of %j", async (rules, want) => {
    const { page: p } = await mountView(INYECCIONES, { personalization_list_injections: { value: rules } });
    await expect.poll(() => p.locator(".section-header-sub").textContent()).toBe(want);
  });

  it("shows the empty state, and the load error with no body when nothing was cached", async () => {
    const none = await mountView(INYECCIONES, { personalization_list_injections: { value: [] } });
    await expect.poll(() => none.page.getByText("Una inyección es un atajo", { exact: false }).count()).toBe(1);
    expect(await none.page.getByRole("button", { name: "Crear mi primera inyección" }).count()).toBe(1);
    const failing = await mountView(INYECCIONES, { personalization_list_injections: NO_NETWORK });
    await expect.poll(() => failing.page.getByRole("alert").textContent()).toBe(NO_NETWORK_LABEL);
    expect(await failing.page.locator(".empty-state, .injection-card").count()).toBe(0);
    await failing.page.getByRole("button", { name: "Añadir inyección" }).click();
    expect(await failing.page.getByRole("dialog", { name: "Nueva inyección" }).count()).toBe(1);
  });
});

describe("switch", () => {
  it("dims at once, waits for its answer, and a refusal restores the stored state", async () => {
    const { page: p, host } = await mountView(INYECCIONES, {
      personalization_list_injections: { value: [rule("a", "mi correo", "ana@example.com")] },
      personalization_update_injection: { held: true },
    });
    const sw = p.getByRole("switch", { name: "Desactivar «mi correo»" });
    await sw.click();
    const off = p.getByRole("switch", { name: "Activar «mi correo»" });
    expect(await off.getAttribute("aria-checked")).toBe("false");
    // Dimmed while the update is held (the opacity may still be easing in).
    await expect.poll(() => card(p, "mi correo").evaluate((e) => getComputedStyle(e).opacity)).toBe("0.6");
    expect((await host.calls("personalization_update_injection"))[0].args).toEqual({
      id: "a",
      patch: { keyword: null, expansion: null, enabled: false },
    });
    // A second flip while the first runs sends nothing: the switch waits.
    expect(await off.isDisabled()).toBe(true);
    await off.click({ force: true });
    expect(await host.calls("personalization_update_injection")).toHaveLength(1);
    await host.release("personalization_update_injection", NO_NETWORK);
    await expect.poll(() => p.getByRole("alert").textContent()).toBe(NO_NETWORK_LABEL);
    await expect.poll(() => p.getByRole("switch", { name: "Desactivar «mi correo»" }).getAttribute("aria-checked")).toBe("true");
    expect(await p.getByRole("switch").isEnabled()).toBe(true);
  });

  it("two flips whose answers settle in reverse order end as the service stores them", async () => {
    const { page: p, host } = await mountView(INYECCIONES, {
      personalization_list_injections: { value: [rule("a", "uno", "1"), rule("b", "dos", "2")] },
      personalization_update_injection: { held: true },
    });
    await expect.poll(() => p.getByRole("switch").count()).toBe(2);
    await p.getByRole("switch", { name: "Desactivar «uno»" }).click();
    await p.getByRole("switch", { name: "Desactivar «dos»" }).click();
    await host.waitForCall("personalization_update_injection", 2);
    // What the service holds once both updates are in: "uno" stayed on (another device, say).
    await host.answer("personalization_list_injections", { value: [rule("a", "uno", "1", true), rule("b", "dos", "2", false)] });
    const [first, second] = await host.held();
    expect([first.args, second.args].map((a) => (a as { id: string }).id)).toEqual(["a", "b"]);
    // The later flip answers first: nothing is read yet, the other update still runs.
    await releaseId(p, second.id, { value: null });
    await p.waitForTimeout(50);
    expect(await host.calls("personalization_list_injections")).toHaveLength(1);
    await releaseId(p, first.id, { value: null });
    await host.waitForCall("personalization_list_injections", 2);
    await expect.poll(() => p.getByRole("switch").evaluateAll((els) => els.map((e) => e.getAttribute("aria-checked")))).toEqual([
      "true",
      "false",
    ]);
    expect(await p.getByRole("alert").count()).toBe(0);
  });

  it("a list read while an update ran never outlives that update", async () => {
    const { page: p, host } = await mountView(INYECCIONES, {
      personalization_list_injections: { value: [rule("a", "uno", "1"), rule("c", "tres", "3")] },
      personalization_update_injection: { held: true },
      personalization_delete_injection: NO_NETWORK,
    });
    await p.getByRole("switch", { name: "Desactivar «uno»" }).click();
    // A refused removal reads the list while the update is still on its way: "uno" still on.
    await p.getByRole("button", { name: "Eliminar «tres»" }).click();
    await p.getByRole("button", { name: "Borrar" }).click();
    await host.waitForCall("personalization_list_injections", 2);
    await expect.poll(() => p.locator(".injection-card").count()).toBe(2);
    await expect.poll(() => card(p, "uno").getByRole("switch").getAttribute("aria-checked")).toBe("true");
    // The update lands: the list is read again and shows what is stored now.
    await host.answer("personalization_list_injections", { value: [rule("a", "uno", "1", false), rule("c", "tres", "3")] });
    await host.release("personalization_update_injection", { value: null });
    await host.waitForCall("personalization_list_injections", 3);
    await expect.poll(() => card(p, "uno").getByRole("switch").getAttribute("aria-checked")).toBe("false");
  });
});

describe("a long list", () => {
  it("draws a flip and a removal in the click's own task, before any answer", async () => {
    const rules = Array.from({ length: 300 }, (_, i) => rule(`r${i}`, `clave ${i}`, `texto ${i}`));
    const { page: p, host } = await mountView(INYECCIONES, {
      personalization_list_injections: { value: rules },
      personalization_update_injection: { held: true },
      personalization_delete_injection: { held: true },
    });
    await expect.poll(() => p.locator(".injection-card").count()).toBe(300);
    // Read in the same task as the click, once its microtasks (where React commits a click's
    // update) have run: no frame, timer or answer can come in between.
    const flipped = await p.evaluate(async () => {
      const sw = document.querySelector<HTMLButtonElement>('[aria-label="Desactivar «clave 150»"]')!;
      sw.click();
      await new Promise<void>((resolve) => queueMicrotask(resolve));
      return [sw.getAttribute("aria-checked"), sw.closest("li")!.classList.contains("is-off")];
    });
    expect(flipped).toEqual(["false", true]);
    await p.locator('[aria-label="Eliminar «clave 299»"]').click();
    const removed = await p.evaluate(async () => {
      document.querySelector<HTMLButtonElement>(".confirm-popover-confirm")!.click();
      await new Promise<void>((resolve) => queueMicrotask(resolve));
      return [document.querySelectorAll(".injection-card").length, !!document.querySelector('[aria-label="Eliminar «clave 299»"]')];
    });
    expect(removed).toEqual([299, false]);
    expect((await host.held()).map((h) => h.cmd)).toEqual(["personalization_update_injection", "personalization_delete_injection"]);
  });
});

describe("removal and the editor", () => {
  it("asks first, removes at once, and a refusal brings the rule back", async () => {
    const { page: p, host } = await mountView(INYECCIONES, {
      personalization_list_injections: { value: [rule("a", "uno", "1"), rule("b", "dos", "2")] },
      personalization_delete_injection: { held: true },
    });
    await p.getByRole("button", { name: "Eliminar «dos»" }).click();
    expect(await p.getByRole("dialog", { name: "¿Borrar la regla «dos»? No hay vuelta atrás." }).count()).toBe(1);
    await p.getByRole("button", { name: "Borrar" }).click();
    expect(await p.locator(".injection-card").count()).toBe(1);
    expect((await host.calls("personalization_delete_injection"))[0].args).toEqual({ id: "b" });
    await host.release("personalization_delete_injection", NO_NETWORK);
    await expect.poll(() => p.locator(".injection-card").count()).toBe(2);
    expect(await p.getByRole("alert").textContent()).toBe(NO_NETWORK_LABEL);
  });

  it("edits keyword and expansion trimmed, never the switch; needs both", async () => {
    const { page: p, host } = await mountView(INYECCIONES, {
      personalization_list_injections: { value: [rule("a", "firma", "Ana", false)] },
      personalization_update_injection: { value: null },
    });
    await p.getByRole("button", { name: "Editar «firma»" }).click();
    const dialog = p.getByRole("dialog", { name: "Editar inyección" });
    expect(await dialog.locator("input").inputValue()).toBe("firma");
    expect(await dialog.locator("input").evaluate((e) => e === document.activeElement)).toBe(true);
    const save = dialog.getByRole("button", { name: "Guardar" });
    await dialog.locator("textarea").fill("  \n  ");
    expect(await save.isDisabled()).toBe(true);
    await dialog.locator("textarea").fill("\n\nAna García\n  Bilbao\n\n");
    await dialog.locator("textarea").press("Control+Enter");
    await expect.poll(() => dialog.count()).toBe(0);
    expect((await host.calls("personalization_update_injection"))[0].args).toEqual({
      id: "a",
      patch: { keyword: "firma", expansion: "Ana García\n  Bilbao", enabled: null },
    });
  });
});

describe("typed expansion", () => {
  const create = async (p: Page, keyword: string, expansion: string) => {
    await p.getByRole("button", { name: "Añadir inyección" }).click();
    const dialog = p.getByRole("dialog", { name: "Nueva inyección" });
    await dialog.locator("input").fill(keyword);
    await dialog.locator("textarea").fill(expansion);
    await dialog.getByRole("button", { name: "Crear inyección" }).click();
    await expect.poll(() => dialog.count()).toBe(0);
  };

  it("types a new rule out once, 24 ms per character, whole emoji included", async () => {
    const { page: p, host } = await mountView(INYECCIONES, {
      personalization_list_injections: { value: [rule("a", "uno", "1")] },
      personalization_create_injection: { value: "n1" },
    });
    await expect.poll(() => p.locator(".injection-card").count()).toBe(1);
    await pauseClock(p);
    await host.answer("personalization_list_injections", { value: [rule("a", "uno", "1"), rule("n1", "cara", "a😀  b")] });
    await create(p, "cara", "a😀  b");
    expect((await host.calls("personalization_create_injection"))[0].args).toEqual({ inj: { keyword: "cara", expansion: "a😀  b" } });
    const c = card(p, "cara");
    await expect.poll(() => c.count()).toBe(1);
    expect(await shownText(c)).toBe("");
    expect(await hasCaret(c)).toBe(true);
    await p.clock.runFor(23);
    await p.waitForTimeout(30);
    expect(await shownText(c)).toBe("");
    await p.clock.runFor(1);
    await expect.poll(() => shownText(c)).toBe("a");
    await typeSteps(p, c, ["a😀", "a😀 ", "a😀  ", "a😀  b"]);
    // The caret stays 600 ms after the last character, then the text rests, limited to two lines.
    await p.clock.runFor(599);
    await p.waitForTimeout(30);
    expect(await hasCaret(c)).toBe(true);
    await p.clock.runFor(1);
    await expect.poll(() => hasCaret(c)).toBe(false);
    expect(await expansionOf(c).getAttribute("class")).toContain("is-clamped");
    // The rule that was there before never typed.
    expect(await shownText(card(p, "uno"))).toBe("1");
  });

  it("shows the text at once when the new card is drawn more than 4 s after the creation", async () => {
    const { page: p, host } = await mountView(INYECCIONES, {
      personalization_list_injections: { value: [] },
      personalization_create_injection: { value: "n1" },
    });
    await expect.poll(() => p.getByText("Una inyección es un atajo", { exact: false }).count()).toBe(1);
    await pauseClock(p);
    await host.answer("personalization_list_injections", { held: true });
    await create(p, "web", "velnora.example");
    await host.waitForCall("personalization_list_injections", 2);
    await p.clock.runFor(4001);
    await host.release("personalization_list_injections", { value: [rule("n1", "web", "velnora.example")] });
    const c = card(p, "web");
    await expect.poll(() => c.count()).toBe(1);
    expect(await shownText(c)).toBe("velnora.example");
    expect(await hasCaret(c)).toBe(false);
  });

  it("keeps a newer creation's autoplay when the older one's 4 s run out", async () => {
    const { page: p, host } = await mountView(INYECCIONES, {
      personalization_list_injections: { value: [] },
      personalization_create_injection: { value: "n1" },
    });
    await expect.poll(() => p.getByText("Una inyección es un atajo", { exact: false }).count()).toBe(1);
    await pauseClock(p);
    await host.answer("personalization_list_injections", { value: [rule("n1", "uno", "1")] });
    await create(p, "uno", "1");
    await expect.poll(() => card(p, "uno").count()).toBe(1);
    await p.clock.runFor(3000);
    await host.answer("personalization_create_injection", { value: "n2" });
    await host.answer("personalization_list_injections", { held: true });
    await create(p, "dos", "xy");
    await host.waitForCall("personalization_list_injections", 3);
    // The first creation's timer fires at 4 s; the second's id must survive it.
    await p.clock.runFor(1500);
    await host.release("personalization_list_injections", { value: [rule("n1", "uno", "1"), rule("n2", "dos", "xy")] });
    const c = card(p, "dos");
    await expect.poll(() => c.count()).toBe(1);
    expect(await shownText(c)).toBe("");
    await typeSteps(p, c, ["x", "xy"]);
  });

  it("replays on hover from the first character, touching only its own card", async () => {
    const rules = Array.from({ length: 200 }, (_, i) => rule(`r${i}`, `clave ${i}`, `texto ${i}`));
    const { page: p } = await mountView(INYECCIONES, { personalization_list_injections: { value: rules } });
    await expect.poll(() => p.locator(".injection-card").count()).toBe(200);
    await pauseClock(p);
    const c = card(p, "clave 5");
    expect(await shownText(c)).toBe("texto 5");
    expect(await expansionOf(c).getAttribute("class")).toContain("is-clamped");
    // Every change the typing makes must stay inside the hovered card.
    await p.evaluate(() => {
      const list = document.querySelector(".injection-list")!;
      const seen: string[] = [];
      (window as any).__outside = seen;
      new MutationObserver((records) => {
        const own = [...document.querySelectorAll(".injection-card")].find((el) => el.querySelector(".injection-keyword")?.textContent === "clave 5");
        for (const r of records) if (!own?.contains(r.target)) seen.push((r.target as Element).className ?? String(r.target));
      }).observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await c.hover();
    await expect.poll(() => shownText(c)).toBe("");
    expect(await expansionOf(c).getAttribute("class")).not.toContain("is-clamped");
    await typeSteps(p, c, ["t", "te", "tex", "text", "texto", "texto ", "texto 5"]);
    // Hovered: the caret stays past 600 ms.
    await p.clock.runFor(1000);
    await p.waitForTimeout(30);
    expect(await hasCaret(c)).toBe(true);
    await p.mouse.move(1, 1);
    await expect.poll(() => hasCaret(c)).toBe(false);
    expect(await shownText(c)).toBe("texto 5");
    expect(await expansionOf(c).getAttribute("class")).toContain("is-clamped");
    expect(await p.evaluate(() => (window as any).__outside)).toEqual([]);
  });
});

async function releaseId(p: Page, id: number, answer: unknown): Promise<void> {
  const released = await p.evaluate(([i, a]) => (window as any).__velnoFake.release(null, a, i), [id, answer] as const);
  if (!released) throw new Error(`no held call ${id}`);
}
