import { BookText, Plus } from "lucide-react";
import { type Ref, useCallback, useLayoutEffect, useMemo, useRef } from "react";
import {
  type DictionaryEntry,
  type DictionaryInput,
  personalizationCreateDictionary,
  personalizationDeleteDictionary,
  personalizationListDictionary,
  personalizationUpdateDictionary,
} from "../../bindings";
import libro from "../../assets/photos/libro.jpg";
import { EmptyState } from "../../components/EmptyState";
import { currentNavItem, focusIsLost, neighbourControl, rowById, useFocusLanding } from "../../components/focusLanding";
import { SectionHeader } from "../../components/SectionHeader";
import { toErrorInfo } from "../../services/errors";
import { SWR_KEYS } from "../../services/useSwr";
import { AlertLine, LoadingLine } from "../personalization/AlertLine";
import { PersonalizationPage } from "../personalization/PersonalizationPage";
import { useListPattern } from "../personalization/useListPattern";
import { DictionaryEntryRow } from "./DictionaryEntryRow";
import { type EntryTarget, EntryEditor } from "./EntryEditor";
import { dictionarySubline, letterGroups } from "./dictionary";
import "./diccionario.css";

const ENTRY_ROW = ".entry-row";
const DELETE_BUTTON = ".row-action.is-critical";
const EDIT_BUTTON = '.row-action[aria-label^="Editar"]';

/** The row holding the focus, by its entry's id, and which of its buttons has it. */
function focusInRow(): { id: string; index: number } | null {
  const now = document.activeElement;
  const row = now?.closest<HTMLElement>(ENTRY_ROW);
  const id = row?.dataset.id;
  if (!row || id === undefined) return null;
  return { id, index: Array.from(row.querySelectorAll("button")).indexOf(now as HTMLButtonElement) };
}

/** The view "diccionario": the user's words, acronyms and names, grouped by initial in the service's order. */
export function DiccionarioView() {
  const list = useListPattern<DictionaryEntry, EntryTarget>(SWR_KEYS.personalizacionDiccionario, personalizationListDictionary);
  const { data: entries, loading, remove, refetch, clearAlert, setFailure, openEditor, closeEditor, saveFrom, editor } = list;
  const groups = useMemo(() => (entries ? letterGroups(entries) : []), [entries]);
  const land = useFocusLanding();
  const addRef = useRef<HTMLButtonElement>(null);
  const editorShown = useRef(editor);
  editorShown.current = editor;

  // A row that moves to another letter group is drawn anew there: the focus it held (noted as
  // this render begins, before the change is drawn) goes to the same button of its new row.
  const heldInRow = useRef<ReturnType<typeof focusInRow>>(null);
  heldInRow.current = focusInRow();
  useLayoutEffect(() => {
    const held = heldInRow.current;
    if (held === null || !focusIsLost()) return;
    const row = rowById(ENTRY_ROW, held.id);
    const button = row?.querySelectorAll<HTMLElement>("button")[held.index] ?? row?.querySelector<HTMLElement>(DELETE_BUTTON);
    button?.focus();
  });

  const onDelete = useCallback(
    (id: string) => {
      // The deleted row takes its buttons along: the focus goes to the next row's delete button.
      const next = neighbourControl(rowById(ENTRY_ROW, id), ENTRY_ROW, DELETE_BUTTON);
      land(() => next() ?? addRef.current ?? currentNavItem());
      void remove(id, () => personalizationDeleteDictionary(id));
    },
    [remove, land],
  );
  const onEdit = useCallback((entry: DictionaryEntry) => openEditor({ mode: "edit", entry }), [openEditor]);

  // Pinning deletes the learned entry first (the service refuses a second entry with the same
  // form), then creates the user's. The two calls are not one transaction: when the creation
  // fails, the form and note the user wanted to keep come back in a new-entry editor.
  const onPin = useCallback(
    async (entry: DictionaryEntry) => {
      clearAlert();
      const kept = { form: entry.form, nota: entry.nota ?? null };
      try {
        await personalizationDeleteDictionary(entry.id);
      } catch (err) {
        setFailure(err);
        refetch();
        return;
      }
      try {
        const id = await personalizationCreateDictionary(kept);
        // The learned row and its pin go once the list is read again: the focus goes to the
        // user's new row, which has no pin, on its edit button.
        land(() => rowById(ENTRY_ROW, id)?.querySelector<HTMLElement>(EDIT_BUTTON) ?? null);
      } catch (err) {
        setFailure(err);
        openEditor({ mode: "new", form: kept.form, nota: kept.nota ?? "", error: toErrorInfo(err).label });
        // The pin that opened the editor goes with the deleted entry: once the editor closes
        // without a save, the focus goes to "Añadir entrada".
        land(() => (editorShown.current === null ? addRef.current : null));
      }
      refetch();
    },
    [clearAlert, setFailure, refetch, openEditor, land],
  );

  // The list as drawn now, so that a landing can wait for the list read after a save.
  const shown = useRef(entries);
  shown.current = entries;

  const save = (target: EntryTarget) => (input: DictionaryInput) =>
    saveFrom(target, () =>
      target.mode === "edit"
        ? personalizationUpdateDictionary(target.entry.id, input).then(() => {
            // A new initial puts the row in another group, drawn anew, after the edit button that
            // opened the editor got the focus back: once the list is read again, the focus
            // follows the row to its new edit button.
            const before = shown.current;
            const id = target.entry.id;
            const editButton = () => rowById(ENTRY_ROW, id)?.querySelector<HTMLElement>(EDIT_BUTTON);
            land(() => (shown.current === before ? null : (editButton() ?? addRef.current)));
          })
        : personalizationCreateDictionary(input).then((id) => {
            // The first entry replaces the empty state and its button: the focus goes to the new row.
            land(() => rowById(ENTRY_ROW, id)?.querySelector<HTMLElement>(EDIT_BUTTON) ?? null);
          }),
    );

  const addButton = (text: string, ref?: Ref<HTMLButtonElement>) => (
    <button ref={ref} type="button" className="personalization-primary" onClick={() => openEditor({ mode: "new" })}>
      <Plus size={16} aria-hidden="true" />
      {text}
    </button>
  );

  let body = null;
  if (entries === undefined) {
    body = <LoadingLine loading={loading} />;
  } else if (entries.length === 0) {
    body = (
      <EmptyState
        illustration={libro}
        text="Tu diccionario está vacío. Añade una palabra, sigla o nombre propio con su grafía exacta — o dicta con normalidad y Velno los irá aprendiendo solo."
        action={addButton("Añadir mi primera entrada")}
      />
    );
  } else {
    body = (
      <div className="letter-groups">
        {/* Keyed by letter, never by position: a group that comes or goes leaves the others' rows in place. */}
        {groups.map((group) => (
          <section key={group.key} className="letter-group" aria-label={group.letter}>
            <div className="letter-head">
              <span className="letter-mark" aria-hidden="true">
                {group.letter}
              </span>
              <span className="letter-rule" />
            </div>
            <ul className="entry-list">
              {group.entries.map((entry) => (
                <DictionaryEntryRow key={entry.id} entry={entry} onPin={onPin} onEdit={onEdit} onDelete={onDelete} />
              ))}
            </ul>
          </section>
        ))}
      </div>
    );
  }

  return (
    <PersonalizationPage
      icon={BookText}
      title="Diccionario"
      description="Las palabras, siglas y nombres propios que usas. El corrector los respeta y corrige hacia ellos. Puedes añadir los tuyos; Velno también los irá aprendiendo solo."
    >
      <div className="personalization-column">
        <AlertLine text={list.alert} />
        <SectionHeader
          title="Tu diccionario"
          sub={!loading && entries && entries.length > 0 ? dictionarySubline(entries) : undefined}
          action={addButton("Añadir entrada", addRef)}
        />
        {body}
      </div>
      {editor && <EntryEditor key={list.editorKey} target={editor} onSave={save(editor)} onClose={closeEditor} />}
    </PersonalizationPage>
  );
}
