import { useEffect, useRef } from "react";
import { animateValue } from "./animateValue";

type Props = { value: number; durationMs?: number; format: (n: number) => string; className?: string };

/** A number that counts up from 0; each frame writes the element's text, never React state. */
export function CountUp({ value, durationMs = 1100, format, className }: Props) {
  const ref = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.textContent = format(0);
    return animateValue(value, durationMs, (x) => {
      el.textContent = format(x);
    });
  }, [value, durationMs, format]);
  return (
    <span ref={ref} className={className}>
      {format(0)}
    </span>
  );
}
