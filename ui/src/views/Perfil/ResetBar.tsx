import { RotateCcw } from "lucide-react";

type Props = {
  confirming: boolean;
  resetting: boolean;
  onOpen: () => void;
  onCancel: () => void;
  onConfirm: () => void;
};

/** "Reiniciar perfil" under the traits, with its inline confirmation. */
export function ResetBar({ confirming, resetting, onOpen, onCancel, onConfirm }: Props) {
  return (
    <div className="reset-bar">
      {confirming ? (
        <>
          <span className="reset-question">¿Borrar todo lo aprendido?</span>
          <button type="button" className="reset-confirm" disabled={resetting} onClick={onConfirm}>
            {resetting ? "Reiniciando…" : "Sí, reiniciar"}
          </button>
          <button type="button" className="reset-cancel" disabled={resetting} onClick={onCancel}>
            Cancelar
          </button>
        </>
      ) : (
        <button type="button" className="reset-open" onClick={onOpen}>
          <RotateCcw size={14} aria-hidden="true" />
          Reiniciar perfil
        </button>
      )}
    </div>
  );
}
