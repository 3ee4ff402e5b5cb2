// The injections view's pure rules: the header's subline and the typing steps of an expansion.
import type { Injection } from "../../bindings";
import { countText } from "../personalization/text";

/** "2 reglas · 1 activa". */
export function injectionSubline(rules: readonly Injection[]): string {
  const active = rules.filter((rule) => rule.enabled).length;
  return `${countText(rules.length, "regla", "reglas")} · ${countText(active, "activa", "activas")}`;
}

/** The characters the typing shows one by one: whole code points, never half of a pair. */
export function typingSteps(text: string): string[] {
  return Array.from(text);
}
