import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import "./blocks.css";

type Props = {
  icon?: LucideIcon;
  title: ReactNode;
  count?: number;
  badge?: ReactNode;
  sub?: ReactNode;
  meta?: ReactNode;
  action?: ReactNode;
  className?: string;
};

/** A section's title row: icon, h2, count and badge on the left; meta and action on the right. */
export function SectionHeader({ icon: Icon, title, count, badge, sub, meta, action, className }: Props) {
  return (
    <div className={className ? `section-header ${className}` : "section-header"}>
      <div className="section-header-left">
        <div className="section-header-line">
          {Icon && <Icon className="section-header-icon" size={16} strokeWidth={1.75} aria-hidden="true" />}
          <h2 className="section-header-title">{title}</h2>
          {count != null && <span className="section-header-count">{count}</span>}
          {badge}
        </div>
        {sub != null && <div className="section-header-sub">{sub}</div>}
      </div>
      {(meta != null || action != null) && (
        <div className="section-header-right">
          {meta != null && <span className="section-header-meta">{meta}</span>}
          {action}
        </div>
      )}
    </div>
  );
}
