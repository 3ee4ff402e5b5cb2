// What the dictation-chord recorder does with one key press while it captures.
import { chordFromEvent, isLeavingTab, validateHotkey, type ModifierFlags } from "../Onboarding/chords";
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
 * waits; any other press forms a chord, checked as on the host's `platform`.
 */
export function recorderStep(press: RecorderPress, platform: string | null = null): RecorderStep {
  const key = keyOf(press);
  if (key === "Escape") return { kind: "cancel" };
  if (isLeavingTab(press, key)) return { kind: "leave" };
  const { code } = press;
  if (code === "" || code === "Unidentified" || code === "OSLeft" || code === "OSRight") return { kind: "ignore" };
  if (IGNORED_PREFIXES.some((prefix) => code.startsWith(prefix))) return { kind: "ignore" };
  const chord = chordFromEvent(press);
  // The onboarding's own check: the chord is grabbed system-wide, so a bare key would stop that
  // key from typing everywhere, and Ctrl+C would dictate in every application and copy nothing.
  const check = validateHotkey(chord, platform);
  if (!check.ok) return { kind: "refuse", chord, reason: check.reason };
  return { kind: "send", chord };
}
