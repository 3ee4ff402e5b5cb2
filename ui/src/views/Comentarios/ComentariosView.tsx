// The notes view: a box to jot things down, saved as local notes of the account, newest first.
import { MessageSquare, X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { deleteNote, listNotes, saveNote, type Note } from "../../bindings";
import { ConfirmPopover } from "../../components/ConfirmPopover";
import { neighbourControl, rowById, useFocusLanding } from "../../components/focusLanding";
import { HotkeyKeys } from "../../components/HotkeyKeys";
import { keyOf } from "../../components/keys";
import { PageHeader } from "../../components/PageHeader";
import { toErrorInfo } from "../../services/errors";
import { noteDateLine } from "./noteDate";
import "./comentarios.css";

type SaveState = "idle" | "saving" | "saved" | "error";

/** How long "Guardada" stays before the status line empties. */
export const SAVED_SHOWN_MS = 1500;

/** The text being written, held by the shell so that it outlives a visit to another view. */
export type NoteDraft = { text: string };

type Props = { focusSignal: number; draft?: NoteDraft };

const NOTE_ROW = ".comentarios-row";

export function ComentariosView({ focusSignal, draft }: Props) {
  const [text, setShownText] = useState(() => draft?.text ?? "");
  // Written through to the shell's holder without rendering the shell: typing stays in this view.
  const setText = (value: string) => {
    if (draft) draft.text = value;
    setShownText(value);
  };
  const [notes, setNotes] = useState<Note[]>([]);
  const [loading, setLoading] = useState(true);
  const [save, setSave] = useState<SaveState>("idle");
  const [errorLabel, setErrorLabel] = useState("");
  const [confirming, setConfirming] = useState<string | null>(null);
  const box = useRef<HTMLTextAreaElement>(null);
  const saveButton = useRef<HTMLButtonElement>(null);
  const land = useFocusLanding();
  // A ref, not the state: two presses within one render must not both start a save.
  const saving = useRef(false);
  // Each save takes a token; the "saved" timer of an earlier save leaves a later state alone.
  const saveToken = useRef(0);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    listNotes().then(
      (list) => {
        if (live.current) setNotes(list);
      },
      (error: unknown) => console.error("list_notes failed", error),
    ).finally(() => {
      if (live.current) setLoading(false);
    });
    return () => {
      live.current = false;
    };
  }, []);

  // On mount and on every shortcut press; the text stays.
  useEffect(() => {
    box.current?.focus();
  }, [focusSignal]);

  const trimmed = text.trim();

  const submit = async () => {
    if (trimmed === "" || saving.current) return;
    saving.current = true;
    const token = ++saveToken.current;
    setSave("saving");
    setErrorLabel("");
    try {
      const note = await saveNote(trimmed);
      // The draft outlives the view: a save that ends after the person left still empties it.
      setText("");
      if (!live.current) return;
      setNotes((list) => [note, ...list]);
      setSave("saved");
      // The button is disabled while saving and stays so with the box empty: the box takes the focus.
      land(() => box.current);
      setTimeout(() => {
        if (live.current && saveToken.current === token) setSave((s) => (s === "saved" ? "idle" : s));
      }, SAVED_SHOWN_MS);
    } catch (error) {
      if (!live.current) return;
      setSave("error");
      setErrorLabel(toErrorInfo(error).label);
      // The text stays: the focus goes back to the button, enabled again, for another try.
      land(() => saveButton.current);
    } finally {
      saving.current = false;
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (keyOf(event) === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      void submit();
    }
  };

  const remove = async (id: string) => {
    try {
      await deleteNote(id);
      if (!live.current) return;
      // The row goes with the button the focus went back to: the next row's delete button takes it.
      const next = neighbourControl(rowById(NOTE_ROW, id, "noteId"), NOTE_ROW, ".comentarios-delete", "noteId");
      land(() => next() ?? box.current);
      setNotes((list) => list.filter((n) => n.id !== id));
    } catch (error) {
      console.error("delete_note failed", error);
    }
  };

  const busy = save === "saving";
  return (
    <div className="comentarios">
      <PageHeader icon={MessageSquare} title="Comentarios" sub="Tu cuaderno de andar por casa: apunta fallos, ideas y frases sueltas mientras dictas." />
      <textarea
        ref={box}
        className="comentarios-box"
        rows={10}
        aria-label="Comentario"
        placeholder="¿Qué te ha incomodado? ¿Se te ha ocurrido algo dictando? ¿Una palabra que salió torcida? Suéltalo aquí."
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="comentarios-actions">
        <div className="comentarios-status">
          {save === "saving" && (
            <span role="status" className="is-saving">
              Guardando…
            </span>
          )}
          {save === "saved" && (
            <span role="status" className="is-saved">
              Guardada
            </span>
          )}
          {save === "error" && (
            <span role="alert" className="is-error" data-tooltip={errorLabel}>
              Se nos ha ido el santo al cielo. Inténtalo otra vez.
            </span>
          )}
        </div>
        <HotkeyKeys chord="Ctrl+Enter" size="sm" />
        <button ref={saveButton} type="button" className="comentarios-save" disabled={trimmed === "" || busy} onClick={() => void submit()}>
          Guardar nota
        </button>
      </div>
      <section className="comentarios-notes">
        <h2 className="comentarios-notes-title">Notas</h2>
        {loading ? (
          <p className="comentarios-loading">Un segundo…</p>
        ) : notes.length === 0 ? (
          <p className="comentarios-empty">Todavía no has soltado nada. Cuando algo te chirríe, escríbelo aquí arriba.</p>
        ) : (
          <ul className="comentarios-list">
            {notes.map((note) => (
              <li key={note.id} className={`comentarios-row${confirming === note.id ? " is-confirming" : ""}`} data-note-id={note.id}>
                <div className="comentarios-row-text">
                  <div className="comentarios-date">{noteDateLine(note.created_at)}</div>
                  <div className="comentarios-content">{note.content}</div>
                </div>
                <div className="comentarios-row-actions">
                  <button type="button" className="comentarios-delete" aria-label="Borrar nota" onClick={() => setConfirming(note.id)}>
                    <X size={15} aria-hidden="true" />
                  </button>
                  {confirming === note.id && (
                    <ConfirmPopover
                      message="¿Borrar esta nota? No hay vuelta atrás."
                      confirmLabel="Borrar"
                      onConfirm={() => void remove(note.id)}
                      onClose={() => setConfirming(null)}
                    />
                  )}
                </div>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
