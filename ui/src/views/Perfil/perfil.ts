// The profile view's count words.
import { countText } from "../personalization/text";

/** "Sin notas", "1 nota", "{n} notas". */
export function notesCount(n: number): string {
  return n === 0 ? "Sin notas" : countText(n, "nota", "notas");
}
