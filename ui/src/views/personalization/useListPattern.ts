// The list pattern of the personalization views: one alert line, optimistic removal with a
// refetch on failure, and editors that save, close and refetch.
import { useCallback, useRef, useState } from "react";
import { toErrorInfo } from "../../services/errors";
import { type SwrResult, useSwr } from "../../services/useSwr";

export type ListPattern<T extends { id: string }, E> = SwrResult<T[]> & {
  /** The alert line's text: the last failed operation's label, else the load error while there is no data. */
  alert: string | null;
  /** Puts a failure's label in the alert (null clears it). */
  setFailure: (failure: unknown) => void;
  clearAlert: () => void;
  /** Takes the item out of the list at once, then runs the command; a failure alerts and refetches. */
  remove: (id: string, command: () => Promise<unknown>) => Promise<void>;
  /** The open editor's target, or null. */
  editor: E | null;
  /** Changes with every opening: a key that starts each opened editor afresh. */
  editorKey: number;
  openEditor: (target: E) => void;
  closeEditor: () => void;
  /** Runs an editor's command, then closes that editor and refetches; a failure propagates to the editor. */
  saveFrom: (target: E, command: () => Promise<unknown>) => Promise<void>;
};

export function useListPattern<T extends { id: string }, E>(key: string, fetch: () => Promise<T[]>): ListPattern<T, E> {
  const swr = useSwr<T[]>(key, fetch);
  const { mutate } = swr;
  // Every read of the list this pattern asks for is counted: a removal that succeeds after a read
  // began during it reads once more, since that read may still hold the removed item.
  const reads = useRef(0);
  const refetch = useCallback(() => {
    reads.current += 1;
    swr.refetch();
  }, [swr.refetch]);
  const [failure, setFailureText] = useState<string | null>(null);
  const [editor, setEditor] = useState<E | null>(null);
  const [editorKey, setEditorKey] = useState(0);

  const setFailure = useCallback((value: unknown) => {
    setFailureText(value === null ? null : toErrorInfo(value).label);
  }, []);
  const clearAlert = useCallback(() => setFailureText(null), []);

  const remove = useCallback(
    async (id: string, command: () => Promise<unknown>) => {
      setFailureText(null);
      mutate((list) => (list === undefined ? (list as unknown as T[]) : list.filter((item) => item.id !== id)));
      const readsBefore = reads.current;
      try {
        await command();
      } catch (err) {
        setFailureText(toErrorInfo(err).label);
        refetch();
        return;
      }
      if (reads.current !== readsBefore) refetch();
    },
    [mutate, refetch],
  );

  const openEditor = useCallback((target: E) => {
    setEditor(() => target);
    setEditorKey((key) => key + 1);
  }, []);
  const closeEditor = useCallback(() => setEditor(null), []);

  const saveFrom = useCallback(
    async (target: E, command: () => Promise<unknown>) => {
      await command();
      // Only the editor that saved: one closed during its save may have given way to another.
      setEditor((current) => (current === target ? null : current));
      refetch();
    },
    [refetch],
  );

  const alert = failure ?? (swr.data === undefined ? swr.error : null);
  return { ...swr, refetch, alert, setFailure, clearAlert, remove, editor, editorKey, openEditor, closeEditor, saveFrom };
}
