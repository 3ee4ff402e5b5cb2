// Merging a configuration text over the current configuration. The text comes from outside, so
// only a JSON object is taken, copied member by member onto a fresh object (an own "__proto__"
// member stays a plain member and never becomes the prototype).
import type { PopupConfig } from "./RecordingPill/popupConfig";

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The configuration after merging `text`; `current` itself when nothing changes. */
export function mergeConfigText(current: PopupConfig, text: string): PopupConfig {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return current;
  }
  if (!isPlainObject(parsed)) return current;
  const merged: PopupConfig = { ...current, ...parsed };
  const changed = Object.keys(parsed).some((key) => !Object.is(merged[key], current[key]) || !Object.hasOwn(current, key));
  return changed ? merged : current;
}
