import { Copy, Minus, Square, X } from "lucide-react";
import { windowClose, windowMinimize, windowToggleMaximize } from "../bridge";
import { stopPress, useMaximized, usePointerAwayAfterHide } from "./windowChrome";

const ignore = () => {};

/** Minimize, maximize or restore, and close, for the current window. Close only hides it. */
export function WindowButtons() {
  const maximized = useMaximized();
  const pointerAway = usePointerAwayAfterHide();
  const middle = maximized ? "Restaurar" : "Maximizar";
  return (
    <div className={pointerAway ? "window-buttons is-pointer-away" : "window-buttons"} onMouseDown={stopPress}>
      <button type="button" className="window-button" data-tooltip="Minimizar" aria-label="Minimizar" onClick={() => windowMinimize().catch(ignore)}>
        <Minus size={16} aria-hidden="true" />
      </button>
      <button type="button" className="window-button" data-tooltip={middle} aria-label={middle} onClick={() => windowToggleMaximize().catch(ignore)}>
        {maximized ? <Copy size={14} aria-hidden="true" /> : <Square size={14} aria-hidden="true" />}
      </button>
      <button type="button" className="window-button is-close" data-tooltip="Cerrar" aria-label="Cerrar" onClick={() => windowClose().catch(ignore)}>
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
}
