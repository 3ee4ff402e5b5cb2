import { useState } from "react";
import type { DictionaryEntry, DictionaryInput } from "../../bindings";
import { EditorDialog } from "../personalization/EditorDialog";
import { EditorField } from "../personalization/EditorField";
import { cutToLimit } from "../personalization/text";

export const FORM_LIMIT = 200;
export const NOTA_LIMIT = 1000;

/**
 * What the editor opens on: an entry to edit, or a new one, which may come prefilled (with the
 * failure that brought it up) when pinning removed the learned entry but could not create it.
 */
export type EntryTarget =
  | { mode: "edit"; entry: DictionaryEntry }
  | { mode: "new"; form?: string; nota?: string; error?: string };

type Props = {
  target: EntryTarget;
  onSave: (entry: DictionaryInput) => Promise<void>;
  onClose: () => void;
};

/** The editor of one dictionary entry. */
export function EntryEditor({ target, onSave, onClose }: Props) {
  const editing = target.mode === "edit";
  const [form, setForm] = useState(() => (target.mode === "edit" ? target.entry.form : (target.form ?? "")));
  const [nota, setNota] = useState(() => (target.mode === "edit" ? (target.entry.nota ?? "") : (target.nota ?? "")));
  const term = form.trim();
  const note = nota.trim();
  return (
    <EditorDialog
      title={editing ? "Editar entrada" : "Nueva entrada"}
      texts={
        <p>
          Una palabra, sigla o nombre propio con su grafía exacta. El corrector la respetará y corregirá hacia ella en cada
          dictado.
        </p>
      }
      saveLabel={editing ? "Guardar" : "Crear entrada"}
      valid={term !== ""}
      onSave={() => onSave({ form: term, nota: note === "" ? null : note })}
      onClose={onClose}
      initialError={target.mode === "new" ? (target.error ?? null) : null}
    >
      <p className="editor-tip">
        <span className="editor-tip-lead">Consejo:</span> añade una nota corta de qué es y cuándo aplica (p. ej.{" "}
        <span className="is-medium">«MCP»</span> → <span className="is-medium">«Model Context Protocol»</span>); ayuda a
        Velno a no confundirla.
      </p>
      <EditorField label="Término o nombre">
        <input
          type="text"
          value={form}
          placeholder="MCP, Industrias García…"
          onChange={(e) => setForm(cutToLimit(e.target.value, FORM_LIMIT))}
        />
      </EditorField>
      <EditorField label="Nota (opcional)">
        <textarea
          rows={4}
          value={nota}
          placeholder="Qué es y cuándo aplicarlo"
          onChange={(e) => setNota(cutToLimit(e.target.value, NOTA_LIMIT))}
        />
      </EditorField>
    </EditorDialog>
  );
}
