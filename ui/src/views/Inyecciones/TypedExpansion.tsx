import { useEffect, useMemo, useRef, useState } from "react";
import { typingSteps } from "./injections";

/** One more character every this many milliseconds while typing. */
export const TYPING_STEP_MS = 24;
/** How long the caret stays after the whole text shows, when the card is not hovered. */
export const TYPING_LINGER_MS = 600;

type Props = { text: string; hovered: boolean; autoplay: boolean };

/**
 * An expansion that types itself out: once after its rule was created (autoplay), and again
 * from the first character whenever the pointer enters its card. Its steps change only its own
 * state, so the list around it never renders for them.
 */
export function TypedExpansion({ text, hovered, autoplay }: Props) {
  // Whole code points: an emoji is one step, never a lone half of a pair.
  const steps = useMemo(() => typingSteps(text), [text]);
  // Infinity stands for the whole text, whatever its length becomes.
  const [count, setCount] = useState(() => (autoplay ? 0 : Number.POSITIVE_INFINITY));
  const [typing, setTyping] = useState(autoplay);

  // Only a change of hovered after the first draw replays or stops the typing (a second effect
  // run of the first draw, as StrictMode makes, changes nothing).
  const lastHovered = useRef(hovered);
  useEffect(() => {
    if (lastHovered.current === hovered) return;
    lastHovered.current = hovered;
    if (hovered) {
      setCount(0);
      setTyping(true);
    } else {
      setTyping(false);
      setCount(Number.POSITIVE_INFINITY);
    }
  }, [hovered]);

  const shown = Math.min(count, steps.length);
  useEffect(() => {
    if (!typing) return;
    if (shown < steps.length) {
      const id = setTimeout(() => setCount((c) => Math.min(c, steps.length) + 1), TYPING_STEP_MS);
      return () => clearTimeout(id);
    }
    if (hovered) return;
    const id = setTimeout(() => setTyping(false), TYPING_LINGER_MS);
    return () => clearTimeout(id);
  }, [typing, shown, steps.length, hovered]);

  const clamped = !typing && !hovered;
  return (
    <span className={clamped ? "typed-expansion is-clamped" : "typed-expansion"}>
      {shown >= steps.length ? text : steps.slice(0, shown).join("")}
      {typing && <span className="typed-caret" aria-hidden="true" />}
    </span>
  );
}
