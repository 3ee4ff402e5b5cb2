import { Pencil, Plus, Trash2 } from "lucide-react";
import { useCallback, useRef } from "react";
import {
  type Preference,
  personalizationCreatePreference,
  personalizationDeletePreference,
  personalizationListPreferences,
  personalizationUpdatePreference,
} from "../../bindings";
import { EmptyState } from "../../components/EmptyState";
import { neighbourControl, rowById, useFocusLanding } from "../../components/focusLanding";
import { SWR_KEYS } from "../../services/useSwr";
import { AlertLine, LoadingLine } from "../personalization/AlertLine";
import { useListPattern } from "../personalization/useListPattern";
import { CorrectorNoteEditor } from "./CorrectorNoteEditor";
import { notesCount } from "./perfil";

const NOTE_ROW = ".note-row";

/** The editor's target: a new note, or the note being edited. */
type Target = { note: Preference | null };

/** The user's instructions for the corrector, behind the experiment switch. */
export function NotasCorrectorSection() {
  const list = useListPattern<Preference, Target>(SWR_KEYS.personalizacionNotas, personalizationListPreferences);
  const { data: notes, remove, openEditor, closeEditor, saveFrom, editor } = list;

  const land = useFocusLanding();
  const addRef = useRef<HTMLButtonElement>(null);
  const onDelete = useCallback(
    (id: string) => {
      // The note goes at once with its buttons: the focus goes to the next note's delete button.
      const next = neighbourControl(rowById(NOTE_ROW, id), NOTE_ROW, '[aria-label="Borrar nota"]');
      land(() => next() ?? addRef.current);
      void remove(id, () => personalizationDeletePreference(id));
    },
    [remove, land],
  );

  const save = (target: Target) => (texto: string) =>
    saveFrom(target, () =>
      target.note === null
        ? personalizationCreatePreference({ texto })
        : personalizationUpdatePreference(target.note.id, { texto }),
    );

  let body = null;
  if (notes === undefined) {
    // A load failure with nothing cached shows the alert alone, without a body.
    body = <LoadingLine loading={list.loading} />;
  } else if (notes.length === 0) {
    body = (
      <EmptyState text="No has añadido ninguna nota — y mejor así: Velno aprende de ti solo. Añade una solo si de verdad necesitas un matiz puntual." />
    );
  } else {
    body = (
      <ul className="notes-list">
        {notes.map((note) => (
          <li key={note.id} className="note-row hover-row focus-row" data-id={note.id}>
            <p className="note-text">{note.texto}</p>
            <div className="row-actions">
              <button type="button" className="row-action" aria-label="Editar nota" onClick={() => openEditor({ note })}>
                <Pencil size={14} aria-hidden="true" />
              </button>
              <button type="button" className="row-action is-critical" aria-label="Borrar nota" onClick={() => onDelete(note.id)}>
                <Trash2 size={14} aria-hidden="true" />
              </button>
            </div>
          </li>
        ))}
      </ul>
    );
  }

  return (
    <div className="notes-section">
      <AlertLine text={list.alert} />
      <div className="notes-bar">
        <span className="notes-count">{notesCount(notes?.length ?? 0)}</span>
        <button ref={addRef} type="button" className="personalization-primary" onClick={() => openEditor({ note: null })}>
          <Plus size={16} aria-hidden="true" />
          Añadir nota
        </button>
      </div>
      {body}
      {editor && <CorrectorNoteEditor key={list.editorKey} note={editor.note} onSave={save(editor)} onClose={closeEditor} />}
    </div>
  );
}
