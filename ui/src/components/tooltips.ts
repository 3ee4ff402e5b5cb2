// The page's tooltips. Elements carry their tooltip text in `data-tooltip`; one page-wide layer
// shows it after a short hover and takes it away as soon as the element is clicked, removed,
// hidden, covered or left. The web view's native `title` tooltips are not used: they follow the
// pointer only when it moves, so they stayed on screen over an overlay that a click had opened,
// after their button had gone, and with a label the button no longer had.

/** Hover time before a tooltip shows. */
export const TOOLTIP_DELAY_MS = 500;
/** Space between the element and its tooltip, and the least space kept to the window's edges. */
const GAP_PX = 6;
const EDGE_PX = 4;

const ATTRIBUTE = "data-tooltip";

type Point = { x: number; y: number };

/** The element whose tooltip a node at the pointer stands for, if any. */
function anchorOf(node: EventTarget | null): HTMLElement | null {
  if (!(node instanceof Element)) return null;
  return node.closest<HTMLElement>(`[${ATTRIBUTE}]`);
}

/** Whether the element is in the page, drawn, and the topmost thing at the pointer. */
function stillThere(anchor: HTMLElement, pointer: Point | null): boolean {
  if (!anchor.isConnected || anchor.getClientRects().length === 0) return false;
  if (anchor.closest("[hidden], [inert]")) return false;
  const style = getComputedStyle(anchor);
  if (style.visibility === "hidden" || style.display === "none") return false;
  if (pointer) {
    const top = document.elementFromPoint(pointer.x, pointer.y);
    if (!top || !anchor.contains(top)) return false;
  }
  return true;
}

/**
 * Installs the tooltip layer on the document; answers a function that removes it. Only one layer
 * should be installed per page.
 */
export function installTooltips(doc: Document = document): () => void {
  const view = doc.defaultView ?? window;
  let anchor: HTMLElement | null = null; // the element hovered, shown or about to be
  let dismissed = false; // clicked or otherwise dismissed: nothing shows until the pointer leaves it
  let pointer: Point | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let tip: HTMLDivElement | null = null;
  let observer: MutationObserver | null = null;

  const hide = () => {
    clearTimeout(timer);
    timer = undefined;
    observer?.disconnect();
    observer = null;
    tip?.remove();
    tip = null;
  };

  const place = (el: HTMLElement, box: DOMRect) => {
    const vw = doc.documentElement.clientWidth;
    const vh = doc.documentElement.clientHeight;
    const own = el.getBoundingClientRect();
    let top = box.bottom + GAP_PX;
    if (top + own.height > vh - EDGE_PX) top = box.top - GAP_PX - own.height;
    const left = Math.min(Math.max(EDGE_PX, box.left + box.width / 2 - own.width / 2), Math.max(EDGE_PX, vw - EDGE_PX - own.width));
    const [x, y] = [`${Math.round(left)}px`, `${Math.round(Math.max(EDGE_PX, top))}px`];
    if (el.style.left !== x) el.style.left = x;
    if (el.style.top !== y) el.style.top = y;
  };

  // While shown, any change to the page may have removed, hidden or covered the element, or
  // changed its text.
  const recheck = (records: MutationRecord[] = []) => {
    if (!anchor || !tip) return;
    // The tooltip's own moves and text are no news.
    if (records.length > 0 && records.every((r) => tip?.contains(r.target))) return;
    if (!stillThere(anchor, pointer)) {
      dismissed = anchor.isConnected;
      hide();
      if (!dismissed) anchor = null;
      return;
    }
    const text = anchor.getAttribute(ATTRIBUTE) ?? "";
    if (!text) {
      hide();
      return;
    }
    if (tip.textContent !== text) tip.textContent = text;
    place(tip, anchor.getBoundingClientRect());
  };

  const show = () => {
    timer = undefined;
    if (!anchor || dismissed || !stillThere(anchor, pointer)) return;
    const text = anchor.getAttribute(ATTRIBUTE) ?? "";
    if (!text) return;
    tip = doc.createElement("div");
    tip.className = "page-tooltip";
    tip.setAttribute("role", "tooltip");
    tip.textContent = text;
    doc.body.append(tip);
    place(tip, anchor.getBoundingClientRect());
    observer = new MutationObserver(recheck);
    observer.observe(doc.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
  };

  const leave = () => {
    hide();
    anchor = null;
    dismissed = false;
  };

  const onOver = (e: PointerEvent) => {
    pointer = { x: e.clientX, y: e.clientY };
    const next = anchorOf(e.target);
    if (next === anchor) return;
    leave();
    anchor = next;
    if (anchor) timer = setTimeout(show, TOOLTIP_DELAY_MS);
  };
  const onMove = (e: PointerEvent) => {
    pointer = { x: e.clientX, y: e.clientY };
  };
  const onOut = (e: PointerEvent) => {
    if (!anchor) return;
    const to = e.relatedTarget;
    if (to instanceof Node && anchor.contains(to)) return;
    leave();
  };
  // A click, a key, a scroll or the window losing focus ends the tooltip; it comes back only
  // after the pointer has left the element and entered it again.
  const dismiss = () => {
    if (!anchor) return;
    dismissed = true;
    hide();
  };
  const onBlur = () => leave();

  doc.addEventListener("pointerover", onOver, true);
  doc.addEventListener("pointermove", onMove, true);
  doc.addEventListener("pointerout", onOut, true);
  doc.addEventListener("pointerdown", dismiss, true);
  doc.addEventListener("keydown", dismiss, true);
  doc.addEventListener("wheel", dismiss, { capture: true, passive: true });
  doc.addEventListener("scroll", dismiss, true);
  view.addEventListener("blur", onBlur);
  return () => {
    leave();
    doc.removeEventListener("pointerover", onOver, true);
    doc.removeEventListener("pointermove", onMove, true);
    doc.removeEventListener("pointerout", onOut, true);
    doc.removeEventListener("pointerdown", dismiss, true);
    doc.removeEventListener("keydown", dismiss, true);
    doc.removeEventListener("wheel", dismiss, { capture: true });
    doc.removeEventListener("scroll", dismiss, true);
    view.removeEventListener("blur", onBlur);
  };
}
