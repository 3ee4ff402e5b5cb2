// Where the keyboard focus goes when the control that held it leaves the page. A removed control
// leaves the focus on the page's body, where no ring shows and Enter and Space do nothing.
import { useCallback, useEffect, useLayoutEffect, useRef } from "react";

/** Whether the focus is nowhere: on the page's body, where a removed control leaves it, or on a disabled control. */
export function focusIsLost(): boolean {
  const now = document.activeElement;
  return now === null || now === document.body || (now instanceof HTMLButtonElement && now.disabled);
}

/** The sidebar's entry of the view shown: the control left when a view has nothing else to hold the focus. */
export function currentNavItem(): HTMLElement | null {
  return document.querySelector<HTMLElement>('.sidebar [aria-current="page"]');
}

/** The row matching `rowSelector` whose data attribute `key` (default `data-id`) is `id`, if it is drawn. */
export function rowById(rowSelector: string, id: string, key = "id"): HTMLElement | null {
  return Array.from(document.querySelectorAll<HTMLElement>(rowSelector)).find((row) => row.dataset[key] === id) ?? null;
}

/**
 * For a row about to leave its list: a finder of the control matching `control` in the nearest
 * following row that has one, else in the nearest preceding row. The rows are noted now by their
 * data attribute `key` and looked up when the finder runs, since a row may be drawn anew when
 * its neighbour leaves (moved to another group).
 */
export function neighbourControl(row: HTMLElement | null, rowSelector: string, control: string, key = "id"): () => HTMLElement | null {
  const rows = Array.from(document.querySelectorAll<HTMLElement>(rowSelector));
  const at = row ? rows.indexOf(row) : -1;
  const order = at < 0 ? [] : [...rows.slice(at + 1), ...rows.slice(0, at).reverse()];
  const ids = order.map((other) => other.dataset[key]).filter((id): id is string => id !== undefined);
  return () => {
    for (const id of ids) {
      const found = rowById(rowSelector, id, key)?.querySelector<HTMLElement>(control);
      if (found) return found;
    }
    return null;
  };
}

/**
 * Lands the focus on a control once a change is drawn, when the change left the focus nowhere.
 * `find` is asked after each of the component's renders until it answers a control, so it may
 * name one the change has yet to draw (a new row); once found, the focus moves only if it is lost.
 */
export function useFocusLanding(): (find: () => HTMLElement | null) => void {
  const pending = useRef<(() => HTMLElement | null) | null>(null);
  const attempt = () => {
    const find = pending.current;
    if (find === null) return;
    const target = find();
    // An inert target sits behind a dialog, or behind one that is closing: a dialog lifts the
    // inert only in its clean-up, after the layout, so the landing is tried again then.
    if (target === null || target.closest("[inert]") !== null) return;
    pending.current = null;
    if (focusIsLost() && target.isConnected) target.focus();
  };
  useLayoutEffect(attempt);
  useEffect(attempt);
  return useCallback((find: () => HTMLElement | null) => {
    pending.current = find;
  }, []);
}
