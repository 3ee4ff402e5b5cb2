import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import "./blocks.css";

type Props = {
  icon?: LucideIcon;
  /** The URL of one of the embedded view photographs. */
  illustration?: string;
  title?: ReactNode;
  text: ReactNode;
  action?: ReactNode;
};

/** The box shown where a list has nothing yet. */
export function EmptyState({ icon: Icon, illustration, title, text, action }: Props) {
  return (
    <div className="empty-state">
      {illustration ? (
        <img className="empty-state-illustration" src={illustration} alt="" draggable={false} />
      ) : (
        Icon && <Icon className="empty-state-icon" size={26} strokeWidth={1.5} aria-hidden="true" />
      )}
      {title != null && <p className="empty-state-title">{title}</p>}
      <p className="empty-state-text">{text}</p>
      {action != null && <div className="empty-state-action">{action}</div>}
    </div>
  );
}
