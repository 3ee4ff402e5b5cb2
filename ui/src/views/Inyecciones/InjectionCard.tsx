import { CornerDownRight, Pencil, Quote, Trash2 } from "lucide-react";
import { memo, useState } from "react";
import type { Injection } from "../../bindings";
import { ConfirmPopover } from "../../components/ConfirmPopover";
import { TypedExpansion } from "./TypedExpansion";

type Props = {
  rule: Injection;
  /** Types the expansion out when the card is first drawn (the rule created last). */
  autoplay: boolean;
  /** An update of this rule's switch is running: the switch waits for its answer. */
  switching: boolean;
  onToggle: (rule: Injection) => void;
  onEdit: (rule: Injection) => void;
  onDelete: (id: string) => void;
};

/** One rule: its switch, "Cuando digo" keyword, "Escribe" expansion, and its actions. */
export const InjectionCard = memo(function InjectionCard({ rule, autoplay, switching, onToggle, onEdit, onDelete }: Props) {
  const [hovered, setHovered] = useState(false);
  const [confirming, setConfirming] = useState(false);
  return (
    <li
      className={rule.enabled ? "injection-card hover-row" : "injection-card hover-row is-off"}
      data-id={rule.id}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
    >
      <button
        type="button"
        role="switch"
        aria-checked={rule.enabled}
        aria-label={rule.enabled ? `Desactivar «${rule.keyword}»` : `Activar «${rule.keyword}»`}
        className="injection-switch"
        // Not `disabled`: a disabled button drops the keyboard focus, and the switch keeps it.
        aria-disabled={switching || undefined}
        onClick={() => {
          if (!switching) onToggle(rule);
        }}
      >
        <span className="injection-knob" />
      </button>
      <div className="injection-middle">
        <div className="injection-line">
          <span className="injection-caption">Cuando digo</span>
          <Quote className="injection-quote" size={13} aria-hidden="true" />
          <span className="injection-keyword">{rule.keyword}</span>
        </div>
        <div className="injection-line is-second">
          <CornerDownRight className="injection-arrow" size={13} aria-hidden="true" />
          <span className="injection-caption">Escribe</span>
          <TypedExpansion text={rule.expansion} hovered={hovered} autoplay={autoplay} />
        </div>
      </div>
      <div className="row-actions">
        <button type="button" className="row-action" aria-label={`Editar «${rule.keyword}»`} onClick={() => onEdit(rule)}>
          <Pencil size={15} aria-hidden="true" />
        </button>
        <button
          type="button"
          className={confirming ? "row-action is-critical is-kept" : "row-action is-critical"}
          aria-label={`Eliminar «${rule.keyword}»`}
          onClick={() => setConfirming(true)}
        >
          <Trash2 size={15} aria-hidden="true" />
        </button>
        {confirming && (
          <ConfirmPopover
            message={`¿Borrar la regla «${rule.keyword}»? No hay vuelta atrás.`}
            confirmLabel="Borrar"
            onConfirm={() => onDelete(rule.id)}
            onClose={() => setConfirming(false)}
          />
        )}
      </div>
    </li>
  );
});
