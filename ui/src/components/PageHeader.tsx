import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import "./blocks.css";

type Props = { icon?: LucideIcon; title: ReactNode; sub?: ReactNode };

/** A content view's header: icon, the page's h1 and an optional subtitle. */
export function PageHeader({ icon: Icon, title, sub }: Props) {
  return (
    <header className="page-header">
      {Icon && <Icon className="page-header-icon" size={30} strokeWidth={1.5} aria-hidden="true" />}
      <h1 className="page-header-title">{title}</h1>
      {sub != null && sub !== "" && <p className="page-header-sub">{sub}</p>}
    </header>
  );
}
