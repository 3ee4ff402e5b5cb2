// Key-cap labels of a chord text, shared by the settings, the help and the notes views.

const NAMED: Record<string, string> = {
  space: "Espacio",
  ctrl: "Ctrl",
  control: "Ctrl",
  alt: "Alt",
  shift: "Shift",
  cmd: "Cmd",
  meta: "Win",
  super: "Win",
  enter: "Intro",
  return: "Intro",
  tab: "Tab",
  escape: "Esc",
  backspace: "Borrar",
  arrowup: "↑",
  arrowdown: "↓",
  arrowleft: "←",
  arrowright: "→",
};

/** The label of one chord part: named keys in any letter case, letters and digits by their code. */
export function hotkeyKeyLabel(part: string): string {
  // Own entries only: "constructor" is a key code, not a property of objects.
  const key = part.toLowerCase();
  if (Object.hasOwn(NAMED, key)) return NAMED[key];
  const letter = /^Key([A-Z])$/.exec(part);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(part);
  if (digit) return digit[1];
  return part;
}

/** One label per non-empty part of the chord text, each part trimmed. */
export function hotkeyKeyLabels(chord: string): string[] {
  return chord
    .split("+")
    .map((p) => p.trim())
    .filter((p) => p !== "")
    .map(hotkeyKeyLabel);
}
