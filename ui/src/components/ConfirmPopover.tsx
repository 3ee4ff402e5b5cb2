import { useEffect, useRef } from "react";
import { keyOf } from "./keys";
import { useModalFocus } from "./useModalFocus";
import "./blocks.css";

type Props = { message: string; confirmLabel: string; onConfirm: () => void; onClose: () => void };

/**
 * The confirmation box under a destructive button. Place it inside a positioned wrapper that
 * also holds the trigger: it aligns to that wrapper's right edge.
 */
export function ConfirmPopover({ message, confirmLabel, onConfirm, onClose }: Props) {
  const box = useRef<HTMLDivElement>(null);
  // The latest onClose, so a parent's re-render does not re-register the listeners.
  const close = useRef(onClose);
  close.current = onClose;
  // A small box beside its trigger: it takes the focus and gives it back, the page stays live.
  useModalFocus(box, { inert: false });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (keyOf(e) === "Escape") close.current();
    };
    const onPress = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) close.current();
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onPress);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onPress);
    };
  }, []);
  return (
    <div ref={box} className="confirm-popover" role="dialog" aria-label={message}>
      <p className="confirm-popover-message">{message}</p>
      <div className="confirm-popover-buttons">
        <button type="button" className="confirm-popover-cancel" onClick={onClose}>
          Cancelar
        </button>
        <button
          type="button"
          className="confirm-popover-confirm"
          onClick={() => {
            onConfirm();
            onClose();
          }}
        >
          {confirmLabel}
        </button>
      </div>
    </div>
  );
}
