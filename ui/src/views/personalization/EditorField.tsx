import type { ReactNode } from "react";
import "./personalization.css";

type Props = { label: string; children: ReactNode; after?: ReactNode };

/** One field of an editor: its small upper-case label above the control. */
export function EditorField({ label, children, after }: Props) {
  return (
    <label className="editor-field">
      <span className="editor-field-label">{label}</span>
      {children}
      {after}
    </label>
  );
}
