import { X } from "lucide-react";
import { type KeyboardEvent, type ReactNode, useEffect, useId, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { keyOf } from "../../components/keys";
import { useModalFocus } from "../../components/useModalFocus";
import { toErrorInfo } from "../../services/errors";
import { AlertLine } from "./AlertLine";
import "./personalization.css";

type Props = {
  title: string;
  /** The explanatory texts under the title. */
  texts: ReactNode;
  /** Boxes and fields; the first input or text area among them takes the focus. */
  children: ReactNode;
  saveLabel: string;
  /** Whether the fields as they stand may be saved (each editor says when). */
  valid: boolean;
  /** Runs the save; a rejection is shown in the dialog's alert, which stays open. */
  onSave: () => Promise<void>;
  onClose: () => void;
  /** A label to show in the alert from the start (a failure that opened this dialog). */
  initialError?: string | null;
};

/** The modal frame of the personalization editors, drawn over the whole window. */
export function EditorDialog({ title, texts, children, saveLabel, valid, onSave, onClose, initialError = null }: Props) {
  const titleId = useId();
  const [error, setError] = useState<string | null>(initialError);
  const [saving, setSaving] = useState(false);
  // The state arrives a render late: two quick Ctrl+Enter presses must still start one save.
  const savingRef = useRef(false);
  const fieldsRef = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  const overlayRef = useRef<HTMLDivElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  useModalFocus(dialogRef, {
    layer: overlayRef,
    initial: () => fieldsRef.current?.querySelector<HTMLElement>("input, textarea") ?? null,
  });

  // Escape closes from anywhere in the document, not only from inside the dialog.
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (keyOf(e) === "Escape") close.current();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  const save = async () => {
    if (!valid || savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    setError(null);
    try {
      await onSave();
    } catch (failure) {
      setError(toErrorInfo(failure).label);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (keyOf(e) === "Enter" && (e.ctrlKey || e.metaKey) && e.target instanceof HTMLTextAreaElement) {
      e.preventDefault();
      void save();
    }
  };

  return createPortal(
    <div ref={overlayRef} className="editor-overlay">
      <div className="editor-backdrop" onClick={onClose} aria-hidden="true" />
      <div ref={dialogRef} className="editor-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId} onKeyDown={onKeyDown}>
        <button type="button" className="editor-close" data-tooltip="Cerrar" aria-label="Cerrar" onClick={onClose}>
          <X size={18} aria-hidden="true" />
        </button>
        <header className="editor-header">
          <h2 id={titleId} className="editor-title">
            {title}
          </h2>
          <div className="editor-texts">{texts}</div>
        </header>
        <AlertLine text={error} />
        <div ref={fieldsRef} className="editor-fields">
          {children}
        </div>
        <div className="editor-buttons">
          <button type="button" className="editor-cancel" onClick={onClose}>
            Cancelar
          </button>
          {/* While a save runs the button is busy, not `disabled`: a disabled button drops the keyboard focus. */}
          <button
            type="button"
            className="editor-save"
            disabled={!valid}
            aria-disabled={saving || undefined}
            onClick={() => void save()}
          >
            {saving ? "Guardando…" : saveLabel}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
