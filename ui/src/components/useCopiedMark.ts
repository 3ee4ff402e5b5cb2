import { useCallback, useEffect, useRef, useState } from "react";

const COPIED_MS = 1500;

/**
 * Which row was copied last, for 1.5 s. Each mark takes a token, so the timer of an earlier
 * copy never clears the mark that a later copy put on another row.
 */
export function useCopiedMark(): { copied: string | null; mark: (id: string) => void } {
  const [copied, setCopied] = useState<string | null>(null);
  const token = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);
  const mark = useCallback((id: string) => {
    const mine = ++token.current;
    setCopied(id);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      if (token.current === mine) setCopied(null);
    }, COPIED_MS);
    timers.current.add(timer);
  }, []);
  return { copied, mark };
}
