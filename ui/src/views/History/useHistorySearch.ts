import { useCallback, useEffect, useRef, useState } from "react";
import { type HistoryItem, historyList } from "../../bindings";

const DEBOUNCE_MS = 300;

/**
 * The service search behind the search box: debounced, and only the latest query's answer is
 * kept (each change takes a new number; emptying the box drops any answer under way).
 */
export function useHistorySearch() {
  const [text, setText] = useState("");
  const [results, setResults] = useState<HistoryItem[] | null>(null);
  const latest = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
      latest.current += 1;
    },
    [],
  );
  const change = useCallback((next: string) => {
    setText(next);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    const mine = ++latest.current;
    const query = next.trim();
    if (query === "") {
      setResults(null);
      return;
    }
    timer.current = setTimeout(() => {
      timer.current = null;
      historyList(30, null, query).then(
        (page) => {
          if (latest.current === mine) setResults(page.items);
        },
        (err: unknown) => {
          console.error("history search failed", err);
          if (latest.current === mine) setResults([]);
        },
      );
    }, DEBOUNCE_MS);
  }, []);
  const query = text.trim();
  return { text, query, searching: query !== "", results, change };
}
