// Chord texts as the global-shortcut service reads them ("Ctrl+Shift+KeyD"), the check the
// onboarding applies before saving one, and the labels of its key caps.
import { keyOf } from "../../components/keys";

/** Modifier names in the order a chord text lists them. */
export const MODIFIERS = ["Ctrl", "Shift", "Alt", "Super"] as const;

export const DEFAULT_CHORD = "Ctrl+Space";

/** The fixed notes chord: saved as the dictation chord, every press would open the notes instead. */
export const NOTES_CHORD = "Ctrl+Shift+Space";

/** Chords the system or nearly every application already uses, compared as whole texts. */
export const reservedChords: readonly string[] = [
  "Ctrl+KeyC",
  "Ctrl+KeyV",
  "Ctrl+KeyX",
  "Ctrl+KeyZ",
  "Ctrl+KeyY",
  "Ctrl+KeyA",
  "Ctrl+KeyS",
  "Ctrl+KeyP",
  "Ctrl+KeyF",
  "Ctrl+KeyO",
  "Ctrl+KeyN",
  "Ctrl+KeyW",
  "Ctrl+KeyT",
  "Ctrl+KeyR",
  "Alt+F4",
  "Alt+Tab",
  "Ctrl+Escape",
  "Alt+Escape",
  "Ctrl+Shift+Escape",
  "Ctrl+Tab",
  // A terminal's copy and paste (Windows Terminal's too), the keys Velno's notices name there.
  "Ctrl+Shift+KeyC",
  "Ctrl+Shift+KeyV",
];

/** The Linux desktops' own chords, refused there beside `reservedChords`. */
export const desktopChords: readonly string[] = [
  "Ctrl+Alt+KeyT", // opens a terminal
  "Ctrl+Alt+KeyL", // locks the screen
  "Ctrl+Alt+Delete", // logs out
  "Ctrl+Alt+Backspace", // ends the X session where it is enabled
  "Ctrl+Alt+ArrowLeft", // the workspaces
  "Ctrl+Alt+ArrowRight",
  "Ctrl+Alt+ArrowUp",
  "Ctrl+Alt+ArrowDown",
  "Alt+F1", // the applications menu
  "Alt+F2", // runs a command
  "Alt+Space", // the window menu
];

export const HOTKEY_REASONS = {
  twoKeys: "Hacen falta dos teclas: una de control (Ctrl o Alt) y otra más.",
  ctrlOrAlt: "Necesita Ctrl o Alt — solo Shift o Windows no vale.",
  reserved: "Ese ya lo usa medio Windows. Prueba otra combinación.",
  notes: "Ese atajo ya abre las notas. Prueba otra combinación.",
} as const;

/** Where the key is Super, not Windows: what the refusals say there. */
export const HOTKEY_REASONS_LINUX = {
  ...HOTKEY_REASONS,
  ctrlOrAlt: "Necesita Ctrl o Alt — solo Shift o Super no vale.",
  reserved: "Ese ya lo usa medio Linux. Prueba otra combinación.",
} as const;

/** Whether the host (its platform name, null until it answered) is Windows, as far as known. */
const onWindows = (platform: string | null) => platform === null || platform === "windows";

export type HotkeyCheck = { ok: true } | { ok: false; reason: string };

/** The modifiers (every part but the last) and the main key (the last part) of a chord text. */
export function splitChord(chord: string): { modifiers: string[]; key: string } {
  const parts = chord.split("+");
  return { modifiers: parts.slice(0, -1), key: parts[parts.length - 1] };
}

const isModifierName = (part: string) => (MODIFIERS as readonly string[]).includes(part);

/**
 * Whether a chord may become the dictation chord; the first rule that fails gives the reason.
 * `platform` is the host's platform name: elsewhere than on Windows the desktop's own chords are
 * refused too, and the texts name the Super key.
 */
export function validateHotkey(chord: string, platform: string | null = null): HotkeyCheck {
  const windows = onWindows(platform);
  const reasons = windows ? HOTKEY_REASONS : HOTKEY_REASONS_LINUX;
  const { modifiers, key } = splitChord(chord);
  if (key === "" || isModifierName(key) || modifiers.length === 0) return { ok: false, reason: reasons.twoKeys };
  if (!modifiers.includes("Ctrl") && !modifiers.includes("Alt")) return { ok: false, reason: reasons.ctrlOrAlt };
  if (reservedChords.includes(chord) || (!windows && desktopChords.includes(chord))) return { ok: false, reason: reasons.reserved };
  // The notes chord is registered separately; as the dictation chord it would never dictate.
  if (chord === NOTES_CHORD) return { ok: false, reason: reasons.notes };
  return { ok: true };
}

/** What a key event's modifier flags hold. */
export type ModifierFlags = { ctrlKey: boolean; shiftKey: boolean; altKey: boolean; metaKey: boolean };

/** The chord text of a key press: its modifier flags in order, then its physical key code. */
export function chordFromEvent(event: ModifierFlags & { code: string }): string {
  const held = heldModifiers(event);
  return [...MODIFIERS.filter((m) => held[m]), event.code].join("+");
}

/** Which modifier names a key event's flags hold ("Super" is the Windows key). */
export function heldModifiers(event: ModifierFlags): Record<(typeof MODIFIERS)[number], boolean> {
  return { Ctrl: event.ctrlKey, Shift: event.shiftKey, Alt: event.altKey, Super: event.metaKey };
}

const BARE_MODIFIER_CODES = new Set([
  "ControlLeft",
  "ControlRight",
  "ShiftLeft",
  "ShiftRight",
  "AltLeft",
  "AltRight",
  "MetaLeft",
  "MetaRight",
  // Older engines name the Windows key "OS".
  "OSLeft",
  "OSRight",
]);

/** A press of a modifier key alone, which a chord capture waits past. */
export function isBareModifierCode(code: string): boolean {
  return BARE_MODIFIER_CODES.has(code);
}

/**
 * Tab, or Shift+Tab, without Ctrl, Alt or the Windows key: the keyboard moving on to the next
 * control, never a chord, so a chord capture lets it go.
 */
export function isLeavingTab(press: ModifierFlags & { key: string; code: string }, key: string = keyOf(press)): boolean {
  return key === "Tab" && !press.ctrlKey && !press.altKey && !press.metaKey;
}

/** The onboarding's key-cap label of one chord part. */
export function keyCapLabel(part: string): string {
  if (part === "Space") return "Espacio";
  if (part === "Super") return "Win";
  const letter = /^Key([A-Z])$/.exec(part);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(part);
  if (digit) return digit[1];
  return part;
}

/** One key cap per part of the chord, in order. */
export function keyCaps(chord: string): string[] {
  return chord.split("+").map(keyCapLabel);
}
