import { RotateCcw } from "lucide-react";
import { useRef } from "react";
import { useFocusLanding } from "../../components/focusLanding";

type Props = {
  confirming: boolean;
  resetting: boolean;
  onOpen: () => void;
  onCancel: () => void;
  onConfirm: () => void;
};

/** "Reiniciar perfil" under the traits, with its inline confirmation. */
export function ResetBar({ confirming, resetting, onOpen, onCancel, onConfirm }: Props) {
  // Each side of the bar replaces the other, with the button just pressed: the focus goes to the
  // confirmation's "Cancelar" (the harmless answer), and back to "Reiniciar perfil" when it closes.
  const land = useFocusLanding();
  const openRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  return (
    <div className="reset-bar">
      {confirming ? (
        <>
          <span className="reset-question">¿Borrar todo lo aprendido?</span>
          {/* Busy, not `disabled`: a disabled button drops the keyboard focus. */}
          <button
            type="button"
            className="reset-confirm"
            aria-disabled={resetting || undefined}
            onClick={() => {
              if (!resetting) onConfirm();
            }}
          >
            {resetting ? "Reiniciando…" : "Sí, reiniciar"}
          </button>
          <button
            ref={cancelRef}
            type="button"
            className="reset-cancel"
            aria-disabled={resetting || undefined}
            onClick={() => {
              if (resetting) return;
              land(() => openRef.current);
              onCancel();
            }}
          >
            Cancelar
          </button>
        </>
      ) : (
        <button
          ref={openRef}
          type="button"
          className="reset-open"
          onClick={() => {
            land(() => cancelRef.current);
            onOpen();
          }}
        >
          <RotateCcw size={14} aria-hidden="true" />
          Reiniciar perfil
        </button>
      )}
    </div>
  );
}
