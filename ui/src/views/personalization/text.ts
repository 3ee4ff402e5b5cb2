// Text helpers of the personalization editors and lists: limits that never split a character
// the user typed, and the count words of the views.
import { formatNumber } from "../../components/formats";

/**
 * `text` cut to at most `max` UTF-16 units (the unit `.length` counts). When the cut would fall
 * between the two halves of a surrogate pair, it falls one unit earlier: a lone half would reach
 * the service as an invalid character.
 */
export function cutToLimit(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = Math.max(0, max);
  if (end > 0 && isHighSurrogate(text.charCodeAt(end - 1)) && isLowSurrogate(text.charCodeAt(end))) end -= 1;
  return text.slice(0, end);
}

function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

function isLowSurrogate(unit: number): boolean {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

/** "{n} {singular}" for one, else "{n} {plural}"; n with the pages' number format. */
export function countText(n: number, singular: string, plural: string): string {
  return `${formatNumber(n)} ${n === 1 ? singular : plural}`;
}
