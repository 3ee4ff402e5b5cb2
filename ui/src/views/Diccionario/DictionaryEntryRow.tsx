import { Pencil, Pin, Trash2 } from "lucide-react";
import { memo, useState } from "react";
import type { DictionaryEntry } from "../../bindings";
import { ConfirmPopover } from "../../components/ConfirmPopover";
import { isUserEntry, originLabel, originTooltip, vitalityWord } from "./dictionary";

type Props = {
  entry: DictionaryEntry;
  onPin: (entry: DictionaryEntry) => void;
  onEdit: (entry: DictionaryEntry) => void;
  onDelete: (id: string) => void;
};

/** One dictionary entry: its form, badges and actions, and its note under them. */
export const DictionaryEntryRow = memo(function DictionaryEntryRow({ entry, onPin, onEdit, onDelete }: Props) {
  const [confirming, setConfirming] = useState(false);
  const [explaining, setExplaining] = useState(false);
  const own = isUserEntry(entry);
  return (
    <li className="entry-row hover-row focus-row" data-id={entry.id}>
      <div className="entry-line">
        <h4 className="entry-form">{entry.form}</h4>
        <div className="entry-badges" onMouseEnter={() => setExplaining(true)} onMouseLeave={() => setExplaining(false)}>
          <span className={own ? "entry-tag is-accent" : "entry-tag"}>{originLabel(entry)}</span>
          {!own && <span className="entry-tag">{vitalityWord(entry.vitalidad)}</span>}
          {explaining && (
            <div role="tooltip" className="entry-tooltip">
              {originTooltip(entry)}
            </div>
          )}
        </div>
        <div className="row-actions">
          {!own && (
            <button
              type="button"
              className={confirming ? "row-action is-accent is-kept" : "row-action is-accent"}
              aria-label={`Fijar «${entry.form}» como tuya`}
              data-tooltip="Fijar como tuya (a mano, permanente)"
              onClick={() => onPin(entry)}
            >
              <Pin size={14} aria-hidden="true" />
            </button>
          )}
          <button
            type="button"
            className={confirming ? "row-action is-kept" : "row-action"}
            aria-label={`Editar «${entry.form}»`}
            onClick={() => onEdit(entry)}
          >
            <Pencil size={14} aria-hidden="true" />
          </button>
          <button
            type="button"
            className={confirming ? "row-action is-critical is-kept" : "row-action is-critical"}
            aria-label={`Eliminar «${entry.form}»`}
            onClick={() => setConfirming(true)}
          >
            <Trash2 size={14} aria-hidden="true" />
          </button>
          {confirming && (
            <ConfirmPopover
              message={`¿Borrar «${entry.form}» del diccionario? No hay vuelta atrás.`}
              confirmLabel="Borrar"
              onConfirm={() => onDelete(entry.id)}
              onClose={() => setConfirming(false)}
            />
          )}
        </div>
      </div>
      {entry.nota != null && entry.nota !== "" && <p className="entry-note">{entry.nota}</p>}
    </li>
  );
});
