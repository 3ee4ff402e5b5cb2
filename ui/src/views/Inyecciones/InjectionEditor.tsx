import { useState } from "react";
import type { Injection } from "../../bindings";
import { EditorDialog } from "../personalization/EditorDialog";
import { EditorField } from "../personalization/EditorField";
import { cutToLimit } from "../personalization/text";

export const KEYWORD_LIMIT = 100;
export const EXPANSION_LIMIT = 2000;

type Props = {
  /** The rule being edited, or null for a new one. */
  rule: Injection | null;
  /** Saves the trimmed keyword and expansion. */
  onSave: (keyword: string, expansion: string) => Promise<void>;
  onClose: () => void;
};

/** The editor of one injection rule. */
export function InjectionEditor({ rule, onSave, onClose }: Props) {
  const [keyword, setKeyword] = useState(rule?.keyword ?? "");
  const [expansion, setExpansion] = useState(rule?.expansion ?? "");
  const k = keyword.trim();
  const x = expansion.trim();
  return (
    <EditorDialog
      title={rule ? "Editar inyección" : "Nueva inyección"}
      texts={
        <p>
          Cuando al dictar digas el gatillo, Velno escribirá en su lugar el texto que definas aquí — tu correo, un IBAN,
          una firma entera. Se aplica al vuelo, tras corregir.
        </p>
      }
      saveLabel={rule ? "Guardar" : "Crear inyección"}
      valid={k !== "" && x !== ""}
      onSave={() => onSave(k, x)}
      onClose={onClose}
    >
      <p className="editor-tip">
        <span className="editor-tip-lead">Consejo:</span> usa un gatillo claro y poco habitual (por ejemplo empezar por{" "}
        <span className="is-medium">«inyecta…»</span> o <span className="is-medium">«mi…»</span>) para que no salte por
        accidente al hablar con normalidad.
      </p>
      <EditorField label="Cuando diga…">
        <input
          type="text"
          value={keyword}
          placeholder="mi correo"
          onChange={(e) => setKeyword(cutToLimit(e.target.value, KEYWORD_LIMIT))}
        />
      </EditorField>
      <EditorField label="Escribe…">
        <textarea
          className="is-mono"
          rows={5}
          value={expansion}
          placeholder="nombre.apellido@ejemplo.com"
          onChange={(e) => setExpansion(cutToLimit(e.target.value, EXPANSION_LIMIT))}
        />
      </EditorField>
    </EditorDialog>
  );
}
