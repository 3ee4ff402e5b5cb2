import { Check, Copy, RotateCcw, Trash2 } from "lucide-react";
import { type CSSProperties, useState } from "react";
import type { RecordingMetadata } from "../../bindings";
import { ConfirmPopover } from "../../components/ConfirmPopover";
import { timeLabel } from "../../components/formats";
import { friendlyError } from "../../services/errors";
import type { RetryState } from "./rows";

type Props = {
  record: RecordingMetadata;
  retry: RetryState | undefined;
  copied: boolean;
  now: Date;
  gridRow: number;
  groupEdge: string;
  onCopy: (record: RecordingMetadata) => void;
  onRetry: (uuid: string) => void;
  onDelete: (record: RecordingMetadata) => void;
};

/** The text a row copies: the transcript, else the legacy preview. */
export function rowText(record: RecordingMetadata): string | null {
  return record.transcript ?? record.transcript_preview ?? null;
}

/** One dictation: its time, its text or state, and the actions shown on hover or focus. */
export function HistoryRow({ record, retry, copied, now, gridRow, groupEdge, onCopy, onRetry, onDelete }: Props) {
  const [confirming, setConfirming] = useState(false);
  const failed = record.status === "failed";
  const pending = record.status === "pending";
  const retrying = retry?.state === "retrying";
  const lastError = retry?.state === "failed" ? retry.message : record.last_error;
  const text = rowText(record);

  let body;
  if (failed) {
    body = <p className="history-body is-error">{retrying ? "Reintentando…" : friendlyError(lastError)}</p>;
  } else if (pending) {
    body = <p className="history-body is-pending">Pendiente de transcribir.</p>;
  } else {
    body = <p className="history-body">{text ?? ""}</p>;
  }

  return (
    <div
      className={`history-row ${groupEdge}`}
      style={{ "--r": gridRow } as CSSProperties}
      data-uuid={record.uuid}
    >
      <span className="history-time">{timeLabel(record.captured_at, now)}</span>
      {body}
      <div className={confirming ? "history-actions is-open" : "history-actions"}>
        {!failed && !pending && text && (
          <button
            type="button"
            className={copied ? "history-action is-copied" : "history-action"}
            aria-label={copied ? "Copiado" : "Copiar"}
            data-tooltip={copied ? "Copiado" : "Copiar"}
            onClick={() => onCopy(record)}
          >
            {copied ? <Check size={15} aria-hidden="true" /> : <Copy size={15} aria-hidden="true" />}
          </button>
        )}
        {failed && (
          <button
            type="button"
            className="history-action"
            aria-label="Reintentar"
            data-tooltip="Reintentar"
            // Busy, not `disabled`: a disabled button drops the keyboard focus.
            aria-disabled={retrying || undefined}
            onClick={() => {
              if (!retrying) onRetry(record.uuid);
            }}
          >
            <RotateCcw size={15} className={retrying ? "is-spinning" : undefined} aria-hidden="true" />
          </button>
        )}
        <span className="history-delete">
          <button
            type="button"
            className="history-action is-delete"
            aria-label="Borrar"
            data-tooltip="Borrar"
            onClick={() => setConfirming((open) => !open)}
          >
            <Trash2 size={15} aria-hidden="true" />
          </button>
          {confirming && (
            <ConfirmPopover
              message="¿Borrar este dictado? No hay vuelta atrás."
              confirmLabel="Borrar"
              onConfirm={() => onDelete(record)}
              onClose={() => setConfirming(false)}
            />
          )}
        </span>
      </div>
    </div>
  );
}
