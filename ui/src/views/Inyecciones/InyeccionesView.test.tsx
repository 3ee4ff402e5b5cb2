// Render counts of the injections list: a typing step renders only its own expansion, and a
// flip or a removal renders only the cards it changes, before the command answers.
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type Injection, setInvoke } from "../../bindings";
import { clearSwrCache, swrCache } from "../../services/useSwr";

const renders = vi.hoisted(() => ({ cards: new Map<string, number>(), total: 0, view: 0 }));

// The view computes its subline on every render of its own: the count of those calls is the
// count of the view's renders.
vi.mock("./injections", async (importOriginal) => {
  const real = await importOriginal<typeof import("./injections")>();
  return {
    ...real,
    injectionSubline: (rules: Injection[]) => {
      renders.view += 1;
      return real.injectionSubline(rules);
    },
  };
});

vi.mock("./InjectionCard", async (importOriginal) => {
  const real = await importOriginal<typeof import("./InjectionCard")>();
  const { createElement, memo } = await import("react");
  // Same comparison as the real card (memo over the same props), with a count per rule.
  const Counting = memo((props: Parameters<typeof real.InjectionCard>[0]) => {
    renders.cards.set(props.rule.id, (renders.cards.get(props.rule.id) ?? 0) + 1);
    renders.total += 1;
    return createElement(real.InjectionCard, props);
  });
  return { InjectionCard: Counting };
});

const { InyeccionesView } = await import("./InyeccionesView");

const RULES: Injection[] = Array.from({ length: 200 }, (_, i) => ({
  id: `r${i}`,
  keyword: `clave ${i}`,
  expansion: `texto largo número ${i}`,
  enabled: i % 2 === 0,
}));

type Pending = { cmd: string; args: Record<string, unknown>; resolve: (v: unknown) => void };
let pending: Pending[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  clearSwrCache();
  swrCache.set("personalizacion:inyecciones", RULES);
  pending = [];
  setInvoke((cmd, args) => {
    if (cmd === "personalization_list_injections") return Promise.resolve(RULES);
    return new Promise((resolve) => pending.push({ cmd, args, resolve }));
  });
  renders.cards.clear();
  renders.total = 0;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setInvoke(() => Promise.reject(new Error("no fake bridge installed")));
});

// By label: role queries over 300 cards are slow in the DOM stand-in.
const byLabel = (label: string) => document.querySelector<HTMLButtonElement>(`[aria-label="${label}"]`);
const button = (label: string) => {
  const found = byLabel(label);
  if (!found) throw new Error(`no element labelled ${label}`);
  return found;
};

async function mounted() {
  render(<InyeccionesView />);
  // The revalidation answers the same list: nothing renders again for it.
  await act(async () => {
    await Promise.resolve();
  });
  expect(renders.total).toBe(RULES.length);
  renders.cards.clear();
  renders.total = 0;
  renders.view = 0;
}

// A list of a few hundred cards in the DOM stand-in is slow to build under a loaded machine.
describe("the injections list's renders", { timeout: 60_000 }, () => {
  it("types an expansion on hover without rendering any card again", async () => {
    await mounted();
    const card = button("Activar «clave 7»").closest("li")!;
    // Hovering and the steps change the card's own state: neither the view nor any card of
    // the list renders for them.
    fireEvent.mouseEnter(card);
    const expansion = card.querySelector(".typed-expansion")!;
    expect(expansion.textContent).toBe("");
    // Each step's timer starts once the previous step has drawn.
    const steps = async (n: number) => {
      for (let i = 0; i < n; i += 1) {
        await act(async () => {
          vi.advanceTimersByTime(24);
        });
      }
    };
    await steps(5);
    expect(expansion.textContent).toBe("texto");
    await steps(40);
    expect(expansion.textContent).toBe("texto largo número 7");
    expect(renders.view).toBe(0);
    expect(renders.total).toBe(0);
  });

  it("shows a flip and a removal at once, rendering only the changed cards", async () => {
    await mounted();
    fireEvent.click(button("Activar «clave 3»"));
    // Before any answer: the switch shows the new state and waits for its update.
    const flipped = button("Desactivar «clave 3»");
    expect(flipped.getAttribute("aria-checked")).toBe("true");
    // Waiting keeps the keyboard focus (marked busy, not disabled), and a press meanwhile starts nothing.
    expect(flipped.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(flipped);
    expect(pending.map((p) => p.cmd)).toEqual(["personalization_update_injection"]);
    expect([...renders.cards.keys()]).toEqual(["r3"]);
    expect(renders.view).toBeGreaterThan(0);

    renders.cards.clear();
    fireEvent.click(button("Eliminar «clave 10»"));
    fireEvent.click(document.querySelector<HTMLButtonElement>(".confirm-popover-confirm")!);
    expect(byLabel("Eliminar «clave 10»")).toBeNull();
    expect(pending.map((p) => p.cmd)).toEqual(["personalization_update_injection", "personalization_delete_injection"]);
    // The removed card's own confirmation rendered inside it; no other card rendered again.
    expect(renders.cards.size).toBe(0);
  });
});
