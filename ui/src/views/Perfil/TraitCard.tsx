import { Trash2 } from "lucide-react";
import { memo } from "react";
import type { ProfileTrait } from "../../bindings";
import { TextReveal } from "../../components/TextReveal";

type Props = { trait: ProfileTrait; index: number; deleting: boolean; onDelete: (id: string) => void };

/** One learned observation between quotation marks; the cards fade in one after another. */
export const TraitCard = memo(function TraitCard({ trait, index, deleting, onDelete }: Props) {
  return (
    <li className="trait-card hover-row" data-id={trait.id}>
      <span className="trait-quote is-open" aria-hidden="true">
        “
      </span>
      <span className="trait-quote is-close" aria-hidden="true">
        “
      </span>
      <TextReveal text={trait.observacion} mode="fundido" baseDelay={index * 140} className="trait-text" />
      <button
        type="button"
        className="row-action is-critical trait-delete"
        aria-label="Borrar esta observación"
        data-tooltip="Borrar esta observación"
        disabled={deleting}
        onClick={() => onDelete(trait.id)}
      >
        <Trash2 size={14} aria-hidden="true" />
      </button>
    </li>
  );
});
