import { LogOut, Settings } from "lucide-react";
import { useRef, useState } from "react";
import { avatarLetter } from "../shell/accountSummary";
import { useOutsideClose } from "./useOutsideClose";

type Props = {
  name: string;
  email: string | null;
  collapsed: boolean;
  onOpenSettings: () => void;
  onSignOut: () => void;
};

/** The account at the foot of the sidebar, with its menu. */
export function AccountBlock({ name, email, collapsed, onOpenSettings, onSignOut }: Props) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useOutsideClose(open, root, () => setOpen(false));
  const choose = (action: () => void) => () => {
    setOpen(false);
    action();
  };
  return (
    <div className={collapsed ? "account-block is-collapsed" : "account-block"} ref={root}>
      {open && (
        <div className="account-menu" role="menu" aria-label={name}>
          <div className="account-menu-head">
            <p className="account-menu-name">{name}</p>
            {email && <p className="account-menu-email">{email}</p>}
          </div>
          <div className="account-menu-separator" role="separator" />
          <button type="button" role="menuitem" className="account-menu-item" onClick={choose(onOpenSettings)}>
            <Settings size={16} aria-hidden="true" />
            Ajustes
          </button>
          <button type="button" role="menuitem" className="account-menu-item" onClick={choose(onSignOut)}>
            <LogOut size={16} aria-hidden="true" />
            Cerrar sesión
          </button>
        </div>
      )}
      <button
        type="button"
        className="account-button"
        data-tooltip="Cuenta"
        aria-label="Cuenta"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span className="account-avatar" aria-hidden="true">
          {avatarLetter(name)}
        </span>
        {!collapsed && <span className="account-button-name">{name}</span>}
      </button>
    </div>
  );
}
