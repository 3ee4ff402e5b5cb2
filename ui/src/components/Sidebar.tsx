import {
  BookText,
  ChartColumn,
  CircleQuestionMark,
  History,
  House,
  MessageSquare,
  Scissors,
  Settings,
  UserRound,
  type LucideIcon,
} from "lucide-react";
import type { AccountSummary } from "../shell/accountSummary";
import { AccountBlock } from "./AccountBlock";
import { IconButton } from "./IconButton";
import { Wordmark } from "./Wordmark";

export const NAV_ITEMS: readonly { id: string; label: string; Icon: LucideIcon }[] = [
  { id: "home", label: "Inicio", Icon: House },
  { id: "buzon", label: "Historial", Icon: History },
  { id: "analiticas", label: "Analíticas", Icon: ChartColumn },
  { id: "perfil", label: "Perfil", Icon: UserRound },
  { id: "diccionario", label: "Diccionario", Icon: BookText },
  { id: "inyecciones", label: "Inyecciones", Icon: Scissors },
];

type Props = {
  view: string;
  onSelectView: (id: string) => void;
  collapsed: boolean;
  account: AccountSummary | null;
  onOpenSettings: () => void;
  onSignOut: () => void;
  commentsOn: boolean;
};

/** The shell's navigation column: the wordmark, the views, the account and the footer. */
export function Sidebar({ view, onSelectView, collapsed, account, onOpenSettings, onSignOut, commentsOn }: Props) {
  const footer = [
    ...(commentsOn ? [{ id: "comentarios", label: "Comentarios", Icon: MessageSquare }] : []),
    { id: "ayuda", label: "Ayuda", Icon: CircleQuestionMark },
  ];
  return (
    <aside className={collapsed ? "sidebar is-collapsed" : "sidebar"}>
      <Wordmark collapsed={collapsed} />
      <nav className="sidebar-nav">
        {NAV_ITEMS.map(({ id, label, Icon }) => {
          const current = id === view;
          return (
            <button
              key={id}
              type="button"
              className={current ? "nav-item is-current" : "nav-item"}
              aria-current={current ? "page" : undefined}
              data-tooltip={collapsed ? label : undefined}
              onClick={() => onSelectView(id)}
            >
              <Icon size={18} aria-hidden="true" className="nav-item-icon" />
              <span className="nav-item-label">{label}</span>
            </button>
          );
        })}
      </nav>
      <div className="sidebar-space" />
      <div className="sidebar-foot">
        {account && (
          <AccountBlock
            name={account.name}
            email={account.email}
            collapsed={collapsed}
            onOpenSettings={onOpenSettings}
            onSignOut={onSignOut}
          />
        )}
        <div className="sidebar-footer">
          {footer.map(({ id, label, Icon }) => (
            <IconButton
              key={id}
              label={label}
              icon={<Icon size={16} aria-hidden="true" />}
              className={id === view ? "is-current" : undefined}
              aria-current={id === view ? "page" : undefined}
              onClick={() => onSelectView(id)}
            />
          ))}
          {!collapsed && <div className="sidebar-footer-space" />}
          <IconButton label="Ajustes" icon={<Settings size={16} aria-hidden="true" />} onClick={onOpenSettings} />
        </div>
      </div>
    </aside>
  );
}
