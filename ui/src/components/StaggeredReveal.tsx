import { type ReactNode, useLayoutEffect, useRef } from "react";
import { easeOutCubic } from "./animateValue";

type Props = { index?: number; className?: string; children?: ReactNode };

const STAGGER_MS = 80;
const ENTRANCE_MS = 500;
const SHIFT_PX = 8;

/** A block that enters once when first laid out; consecutive indexes enter 80 ms apart. */
export function StaggeredReveal({ index = 0, className, children }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    // Inline styles written per frame: the entrance never re-renders the subtree.
    el.style.opacity = "0";
    el.style.transform = `translateY(${SHIFT_PX}px)`;
    const start = performance.now();
    let frame: number | null = null;
    const clear = () => {
      el.style.removeProperty("opacity");
      el.style.removeProperty("transform");
    };
    const step = (time: number) => {
      const q = Math.min(1, Math.max(0, (time - start - index * STAGGER_MS) / ENTRANCE_MS));
      if (q >= 1) {
        frame = null;
        clear();
        return;
      }
      const u = easeOutCubic(q);
      el.style.opacity = String(u);
      el.style.transform = `translateY(${(1 - u) * SHIFT_PX}px)`;
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => {
      if (frame !== null) cancelAnimationFrame(frame);
      clear();
    };
    // Only the first layout enters; a later index change does not replay it.
  }, []);
  return (
    <div ref={ref} className={className}>
      {children}
    </div>
  );
}
