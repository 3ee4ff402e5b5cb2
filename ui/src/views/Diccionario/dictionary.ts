// The dictionary's pure rules: initials and their groups in the service's order, origin and
// vitality words, the header's subline.
import type { DictionaryEntry } from "../../bindings";
import { countText } from "../personalization/text";

/** The initial a form is grouped under: A to Z, or "#" for anything else and for an empty form. */
export function initialLetter(form: string): string {
  // The first code point, so a character outside the basic plane is never split in two.
  const first = [...form.trim()][0];
  if (first === undefined) return "#";
  // Decomposed, the base letter comes first: Á and á give A, Ñ gives N.
  const unit = first.toUpperCase().normalize("NFD").charAt(0);
  return unit >= "A" && unit <= "Z" ? unit : "#";
}

/** `key` names the group by its letter and how many groups of that letter come before it ("B", "B 2"). */
export type LetterGroup = { key: string; letter: string; entries: DictionaryEntry[] };

/**
 * Consecutive runs of one initial, in the order the service sent them. Nothing is sorted, so a
 * letter that comes back after another one opens a second group with the same letter. A group's
 * key does not depend on the groups of other letters: a group that comes or goes leaves the
 * others' keys, and so their rows and the focus in them, alone.
 */
export function letterGroups(entries: readonly DictionaryEntry[]): LetterGroup[] {
  const groups: LetterGroup[] = [];
  const opened = new Map<string, number>();
  for (const entry of entries) {
    const letter = initialLetter(entry.form);
    const last = groups[groups.length - 1];
    if (last && last.letter === letter) {
      last.entries.push(entry);
      continue;
    }
    const nth = (opened.get(letter) ?? 0) + 1;
    opened.set(letter, nth);
    groups.push({ key: nth === 1 ? letter : `${letter} ${nth}`, letter, entries: [entry] });
  }
  return groups;
}

/** The word for a learned entry's remaining life, out of 6. */
export function vitalityWord(vitalidad: number): string {
  if (vitalidad <= 2) return "Reciente";
  if (vitalidad <= 4) return "Asentándose";
  return "Consolidada";
}

export const isUserEntry = (entry: DictionaryEntry): boolean => entry.origin === "user";

/** "A mano" for the user's own entries, "Del dictado" for learned ones. */
export function originLabel(entry: DictionaryEntry): string {
  return isUserEntry(entry) ? "A mano" : "Del dictado";
}

/** What the badges' tooltip explains. */
export function originTooltip(entry: DictionaryEntry): string {
  if (isUserEntry(entry)) return "La añadiste tú. Es permanente: forma parte de tu diccionario y no caduca.";
  const v = entry.vitalidad;
  return (
    `Velno la aprendió con tu uso. Vitalidad ${v} de 6 (${vitalityWord(v).toLowerCase()}): ` +
    "sube cada vez que la usas al dictar y se desvanece si dejas de usarla."
  );
}

/** "3 entradas · 1 tuya": every entry, then the user's own when there are any. */
export function dictionarySubline(entries: readonly DictionaryEntry[]): string {
  const own = entries.filter(isUserEntry).length;
  const total = countText(entries.length, "entrada", "entradas");
  return own > 0 ? `${total} · ${countText(own, "tuya", "tuyas")}` : total;
}
