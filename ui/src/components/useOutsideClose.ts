import { useEffect, useRef, type RefObject } from "react";
import { keyOf } from "./keys";

/**
 * While `open`, closes on Escape or on a press outside `root`. The press is caught on the way
 * down, so controls that keep their presses to themselves (the title bar's groups) close it too.
 */
export function useOutsideClose(open: boolean, root: RefObject<HTMLElement | null>, close: () => void): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (keyOf(event) === "Escape") latest.current();
    };
    const onPress = (event: MouseEvent) => {
      if (!(event.target instanceof Node) || !root.current?.contains(event.target)) latest.current();
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onPress, true);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onPress, true);
    };
  }, [open, root]);
}
