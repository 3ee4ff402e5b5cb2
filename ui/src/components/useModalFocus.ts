import { useEffect, useRef, type RefObject } from "react";
import { keyOf } from "./keys";

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The controls inside `root` that Tab reaches, in page order. */
export function tabStops(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.tabIndex >= 0 && el.getClientRects().length > 0 && el.closest("[inert]") === null,
  );
}

/**
 * Makes `node` inert, except what carries `data-stays-live` (the window's resize zones, which
 * belong to the window rather than to the page): a node holding such an element is left live and
 * its other children are made inert instead.
 */
function makeInert(node: Element, made: Element[]) {
  if (node.hasAttribute("inert") || node.tagName === "SCRIPT" || node.hasAttribute("data-stays-live")) return;
  if (node.querySelector("[data-stays-live]")) {
    for (const child of Array.from(node.children)) makeInert(child, made);
    return;
  }
  node.setAttribute("inert", "");
  made.push(node);
}

type Options = {
  /** The element that takes the focus on open; default the first control, else the box itself. */
  initial?: () => HTMLElement | null;
  /** Whether everything outside the box is made inert while it is open. Default true. */
  inert?: boolean;
  /** The overlay around the box (its backdrop beside it stays live); default the box. */
  layer?: RefObject<HTMLElement | null>;
};

/**
 * A dialog's keyboard focus: taken when it opens, kept inside while it is open (the rest of the
 * document inert, Tab wrapping at its ends), and given back on close to what had it before,
 * unless the person has meanwhile put it somewhere else.
 */
export function useModalFocus(box: RefObject<HTMLElement | null>, options: Options = {}): void {
  const latest = useRef(options);
  latest.current = options;
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const active = document.activeElement;
    const opener = active instanceof HTMLElement && active !== document.body ? active : null;

    // Every sibling on the way from the overlay up to the body: the whole page but the overlay.
    const madeInert: Element[] = [];
    if (latest.current.inert !== false) {
      const outer = latest.current.layer?.current ?? el;
      for (let node: Element = outer; node.parentElement && node !== document.body; node = node.parentElement) {
        for (const sibling of Array.from(node.parentElement.children)) {
          if (sibling !== node) makeInert(sibling, madeInert);
        }
      }
    }

    const first = latest.current.initial?.() ?? tabStops(el)[0] ?? null;
    if (first) first.focus();
    else {
      if (!el.hasAttribute("tabindex")) el.tabIndex = -1;
      el.focus();
    }

    const onKey = (event: KeyboardEvent) => {
      if (keyOf(event) !== "Tab" || event.defaultPrevented) return;
      const stops = tabStops(el);
      const now = document.activeElement;
      if (stops.length === 0) {
        event.preventDefault();
        el.focus();
        return;
      }
      const inside = now instanceof Node && el.contains(now);
      if (event.shiftKey && (!inside || now === stops[0] || now === el)) {
        event.preventDefault();
        stops[stops.length - 1].focus();
      } else if (!event.shiftKey && (!inside || now === stops[stops.length - 1])) {
        event.preventDefault();
        stops[0].focus();
      }
    };
    document.addEventListener("keydown", onKey);

    return () => {
      document.removeEventListener("keydown", onKey);
      for (const node of madeInert) node.removeAttribute("inert");
      // The focus was inside the box (now gone) or nowhere: back to the opener.
      const now = document.activeElement;
      const lost = now === null || now === document.body || el.contains(now);
      if (lost && opener?.isConnected) opener.focus();
    };
  }, [box]);
}
