import { CircleAlert } from "lucide-react";
import { useState } from "react";
import type { Preference } from "../../bindings";
import { EditorDialog } from "../personalization/EditorDialog";
import { EditorField } from "../personalization/EditorField";
import { cutToLimit } from "../personalization/text";

/** A corrector note holds at most this many characters (UTF-16 units, as the counter shows). */
export const NOTE_LIMIT = 1000;

type Props = {
  /** The note being edited, or null for a new one. */
  note: Preference | null;
  /** Saves the trimmed text. */
  onSave: (texto: string) => Promise<void>;
  onClose: () => void;
};

/** The editor of one instruction for the corrector. */
export function CorrectorNoteEditor({ note, onSave, onClose }: Props) {
  const [text, setText] = useState(note?.texto ?? "");
  const trimmed = text.trim();
  return (
    <EditorDialog
      title={note ? "Editar nota" : "Nueva nota para el corrector"}
      texts={
        <p>
          Una indicación que el corrector obedecerá en <span className="is-medium">todos</span> tus dictados.
        </p>
      }
      saveLabel={note ? "Guardar" : "Añadir nota"}
      valid={trimmed !== ""}
      onSave={() => onSave(trimmed)}
      onClose={onClose}
    >
      <div className="corrector-warning">
        <CircleAlert size={16} aria-hidden="true" />
        <p>
          Con mucho cuidado. Esto entra directamente en las instrucciones del corrector: una nota confusa, larga o
          contradictoria puede hacer que <strong>empeore en todos tus dictados</strong>. Añade solo lo imprescindible. Casi
          siempre es mejor dejar que Velno aprenda solo.
        </p>
      </div>
      <div className="corrector-guidance">
        <p>
          Escríbela como una <span className="is-medium">regla concreta y breve</span>.
        </p>
        <p>
          <span className="corrector-good">Bien:</span> «No empieces los correos con “Estimado”».
        </p>
        <p>
          <span className="corrector-bad">Evita:</span> instrucciones vagas o largas («escribe siempre mejor»).
        </p>
      </div>
      <EditorField label="La nota" after={<span className="editor-counter">{`${text.length} / ${NOTE_LIMIT}`}</span>}>
        <textarea
          rows={3}
          value={text}
          placeholder="p. ej. «No uses “estimado” al empezar los correos»"
          onChange={(e) => setText(cutToLimit(e.target.value, NOTE_LIMIT))}
        />
      </EditorField>
    </EditorDialog>
  );
}
