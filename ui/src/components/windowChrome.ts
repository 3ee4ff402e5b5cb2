// The title bars' shared window behaviour: dragging by the bar, maximize on its double click,
// and the maximized state that the middle window button reads. Host failures are not reported.
import { useEffect, useState, type MouseEvent } from "react";
import { onWindowResized, windowIsMaximized, windowStartDragging, windowToggleMaximize } from "../bridge";

const ignore = () => {};

// Presses on these do what the control does; the bar never takes them over.
const CONTROLS = "button, a, input, select, textarea";

/**
 * The bar's mousedown: a primary press not on a control toggles maximize when it is the second
 * click of a double click, and otherwise drags the window.
 *
 * The drag is handed to the host at the pointer's first move with the button still held, not at
 * the press: an X window manager that is asked to move a window after a quick click's release
 * keeps moving it until the next click, which then never reaches the page, so a double click
 * would not maximize.
 */
export function onTitleBarMouseDown(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0) return;
  if (event.target instanceof Element && event.target.closest(CONTROLS)) return;
  event.preventDefault();
  if (event.detail === 2) {
    windowToggleMaximize().catch(ignore);
    return;
  }
  const view = window;
  const stop = () => {
    view.removeEventListener("mousemove", onMove, true);
    view.removeEventListener("mouseup", stop, true);
  };
  const onMove = (move: globalThis.MouseEvent) => {
    stop();
    if (move.buttons & 1) windowStartDragging().catch(ignore);
  };
  view.addEventListener("mousemove", onMove, true);
  view.addEventListener("mouseup", stop, true);
}

/** For the groups of controls on a bar: their presses never reach the bar. */
export function stopPress(event: MouseEvent<HTMLElement>): void {
  event.stopPropagation();
}

/** Whether the window is maximized: asked at mount and after every resize of the window. */
export function useMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let live = true;
    const ask = () => {
      windowIsMaximized().then((value) => live && setMaximized(value === true), ignore);
    };
    ask();
    const stop = onWindowResized(ask);
    return () => {
      live = false;
      stop();
    };
  }, []);
  return maximized;
}

// The pointer's last position over the page, kept for the page's life: the buttons are mounted
// anew when the screen changes, and a fresh mount must still know where the pointer was.
let lastPointer: { x: number; y: number } | null = null;
let trackingPointer = false;
function trackPointer(): void {
  if (trackingPointer) return;
  trackingPointer = true;
  window.addEventListener(
    "mousemove",
    (event) => {
      lastPointer = { x: event.clientX, y: event.clientY };
    },
    true,
  );
}

/**
 * Whether the pointer is taken to be away from the window buttons: from the moment the window is
 * hidden until the pointer next moves over the page. Closing hides the window under the pointer,
 * and the web view hears of no pointer leaving, so the close button would keep its hover colour
 * when the window comes back, wherever the pointer then is. The web view repeats the last
 * position as a move of its own around a hide: only a move elsewhere brings the hover back.
 */
export function usePointerAwayAfterHide(): boolean {
  const [away, setAway] = useState(false);
  useEffect(() => {
    trackPointer();
    let awayAt: { x: number; y: number } | null | undefined;
    const onVisibility = () => {
      if (document.visibilityState !== "hidden") return;
      awayAt = lastPointer;
      setAway(true);
    };
    const onMove = (event: globalThis.MouseEvent) => {
      const last = { x: event.clientX, y: event.clientY };
      if (awayAt === undefined) return;
      if (awayAt !== null && awayAt.x === last.x && awayAt.y === last.y) return;
      awayAt = undefined;
      setAway(false);
    };
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("mousemove", onMove, true);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("mousemove", onMove, true);
    };
  }, []);
  return away;
}
