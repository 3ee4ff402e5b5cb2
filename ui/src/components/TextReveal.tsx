import { type CSSProperties, type ElementType, useEffect, useState } from "react";
import "./blocks.css";

export type RevealMode = "palabra" | "fundido" | "estatico";

type Props = {
  text: string;
  mode: RevealMode;
  baseDelay?: number;
  stepMs?: number;
  element?: ElementType;
  className?: string;
};

/** The per-word step when none is given: the whole line takes about 1.3 s. */
export function wordStep(words: number): number {
  return Math.min(45, Math.max(14, Math.round(1300 / Math.max(1, words))));
}

/**
 * A text that enters word by word ("palabra"), fades in ("fundido") or just shows ("estatico").
 * The motion is CSS transitions; the state changes once per replay (text or mode change).
 */
export function TextReveal({ text, mode, baseDelay = 0, stepMs, element: Element = "p", className }: Props) {
  const replay = `${mode}\u0000${text}`;
  // Shown only once the frame after this replay's first paint has come.
  const [shownFor, setShownFor] = useState<string | null>(null);
  const shown = shownFor === replay;
  useEffect(() => {
    if (mode === "estatico") return;
    const frame = requestAnimationFrame(() => setShownFor(replay));
    return () => cancelAnimationFrame(frame);
  }, [replay, mode]);

  if (mode === "estatico") return <Element className={className}>{text}</Element>;

  if (mode === "fundido") {
    const style: CSSProperties = shown
      ? { opacity: 1, transition: `opacity 700ms ease-out ${baseDelay}ms` }
      : { opacity: 0 };
    return (
      <Element className={className} style={style}>
        {text}
      </Element>
    );
  }

  const parts = text.split(/(\s+)/).filter((part) => part !== "");
  const words = parts.filter((part) => !/^\s+$/.test(part)).length;
  const step = stepMs ?? wordStep(words);
  let n = 0;
  return (
    <Element className={className}>
      {parts.map((part, i) => {
        if (/^\s+$/.test(part)) return part;
        const delay = baseDelay + n++ * step;
        const style: CSSProperties = shown
          ? {
              opacity: 1,
              transform: "none",
              transition: `opacity 500ms ease-out ${delay}ms, transform 500ms ease-out ${delay}ms`,
            }
          : { opacity: 0, transform: "translateY(3px)" };
        return (
          <span key={i} className="text-reveal-word" style={style}>
            {part}
          </span>
        );
      })}
    </Element>
  );
}
