// What the dictation-chord recorder does with one key press while it captures.
import { chordFromEvent, HOTKEY_REASONS, isLeavingTab, validateHotkey, type ModifierFlags } from "../Onboarding/chords";
import { keyOf } from "../../components/keys";

export type RecorderPress = ModifierFlags & { key: string; code: string };

export type RecorderStep =
  | { kind: "cancel" }
  | { kind: "leave" }
  | { kind: "ignore" }
  | { kind: "refuse"; chord: string; reason: string }
  | { kind: "send"; chord: string };

const IGNORED_PREFIXES = ["Control", "Shift", "Alt", "Meta"];

/**
 * Escape cancels; Tab or Shift+Tab leaves for the next control; a modifier alone or an unknown key
 * waits; any other press forms a chord.
 */
export function recorderStep(press: RecorderPress): RecorderStep {
  const key = keyOf(press);
  if (key === "Escape") return { kind: "cancel" };
  if (isLeavingTab(press, key)) return { kind: "leave" };
  const { code } = press;
  if (code === "" || code === "Unidentified" || code === "OSLeft" || code === "OSRight") return { kind: "ignore" };
  if (IGNORED_PREFIXES.some((prefix) => code.startsWith(prefix))) return { kind: "ignore" };
  const chord = chordFromEvent(press);
  const check = validateHotkey(chord);
  // A chord without Ctrl or Alt would be grabbed system-wide and stop typing everywhere, and the
  // notes chord would never dictate. The reserved list is the onboarding's advice only.
  if (!check.ok && check.reason !== HOTKEY_REASONS.reserved) return { kind: "refuse", chord, reason: check.reason };
  return { kind: "send", chord };
}
