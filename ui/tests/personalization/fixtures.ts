// Records and helpers of the personalization views' browser tests.
import type { Page } from "playwright-core";
import type { Answer } from "../fakeHost";
import { mountComponent } from "../harness";

export const trait = (id: string, observacion = `Observación ${id}.`) => ({ id, observacion, origin: "distiller", vitalidad: 4 });
export const note = (id: string, texto = `Nota ${id}`) => ({ id, texto });
export const entry = (id: string, form: string, origin = "user", vitalidad = 2, nota: string | null = null) => ({
  id,
  form,
  nota,
  origin,
  vitalidad,
});
export const rule = (id: string, keyword: string, expansion: string, enabled = true) => ({ id, keyword, expansion, enabled });

export const NO_NETWORK = { error: { kind: "no_network", message: "sin red" } };
export const NO_NETWORK_LABEL = "Sin conexión con el servidor. Comprueba tu red.";

/**
 * Mounts a view without StrictMode's second mount, so every call the test counts is the view's
 * own; `answers` are the fake host's standing answers.
 */
export function mountView(module: string, answers: Record<string, Answer>, options: { storage?: Record<string, string> } = {}) {
  return mountComponent(module, {}, { strict: false, host: { answers }, storage: options.storage });
}

/** Stops the page clock where it is, so that runFor alone moves it. */
export { pauseClock } from "../browser";

/** The texts of the elements matching `selector`, in document order. */
export const texts = (p: Page, selector: string) => p.locator(selector).evaluateAll((els) => els.map((e) => e.textContent ?? ""));
