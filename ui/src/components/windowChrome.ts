// The title bars' shared window behaviour: dragging by the bar, maximize on its double click,
// and the maximized state that the middle window button reads. Host failures are not reported.
import { useEffect, useState, type MouseEvent } from "react";
import { onWindowResized, windowIsMaximized, windowStartDragging, windowToggleMaximize } from "../bridge";

const ignore = () => {};

// Presses on these do what the control does; the bar never takes them over.
const CONTROLS = "button, a, input, select, textarea";

/** The bar's mousedown: a primary press not on a control drags the window, or toggles maximize on a double click. */
export function onTitleBarMouseDown(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0) return;
  if (event.target instanceof Element && event.target.closest(CONTROLS)) return;
  event.preventDefault();
  if (event.detail === 2) windowToggleMaximize().catch(ignore);
  else windowStartDragging().catch(ignore);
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
