import { LogOut, Settings } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { avatarLetter } from "../shell/accountSummary";
import { keyOf } from "./keys";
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
  const button = useRef<HTMLButtonElement>(null);
  const items = useRef<(HTMLButtonElement | null)[]>([]);
  useOutsideClose(open, root, () => setOpen(false));

  // The menu opens with its first item focused; it follows the button in the page, so Tab
  // from the button reaches it, and arrows move between its items.
  useEffect(() => {
    if (open) items.current[0]?.focus();
  }, [open]);

  const closeToButton = () => {
    setOpen(false);
    button.current?.focus();
  };
  const choose = (action: () => void) => () => {
    // What the item opens gives the focus back to the button, not to the vanished item.
    closeToButton();
    action();
  };
  const onMenuKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const list = items.current.filter((el): el is HTMLButtonElement => el !== null);
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    const move = (index: number) => {
      event.preventDefault();
      list[(index + list.length) % list.length]?.focus();
    };
    const key = keyOf(event);
    if (key === "ArrowDown") move(at + 1);
    else if (key === "ArrowUp") move(at < 0 ? list.length - 1 : at - 1);
    else if (key === "Home") move(0);
    else if (key === "End") move(list.length - 1);
    else if (key === "Escape") {
      event.preventDefault();
      closeToButton();
    } else if (key === "Tab") setOpen(false);
  };
  // Named by the name it shows (a person driving the app by voice says what they see); collapsed,
  // or without a name, only the avatar shows and the button is "Cuenta", as its tooltip.
  const label = collapsed || name.trim() === "" ? "Cuenta" : undefined;
  return (
    <div className={collapsed ? "account-block is-collapsed" : "account-block"} ref={root}>
      <button
        ref={button}
        type="button"
        className="account-button"
        data-tooltip="Cuenta"
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        onKeyDown={(event) => {
          if (!open && (keyOf(event) === "ArrowDown" || keyOf(event) === "ArrowUp")) {
            event.preventDefault();
            setOpen(true);
          }
        }}
      >
        <span className="account-avatar" aria-hidden="true">
          {avatarLetter(name)}
        </span>
        {!collapsed && <span className="account-button-name">{name}</span>}
      </button>
      {open && (
        <div className="account-menu" role="menu" aria-label={name} onKeyDown={onMenuKey}>
          <div className="account-menu-head">
            <p className="account-menu-name">{name}</p>
            {email && <p className="account-menu-email">{email}</p>}
          </div>
          <div className="account-menu-separator" role="separator" />
          <button
            ref={(el) => {
              items.current[0] = el;
            }}
            type="button"
            role="menuitem"
            tabIndex={-1}
            className="account-menu-item"
            onClick={choose(onOpenSettings)}
          >
            <Settings size={16} aria-hidden="true" />
            Ajustes
          </button>
          <button
            ref={(el) => {
              items.current[1] = el;
            }}
            type="button"
            role="menuitem"
            tabIndex={-1}
            className="account-menu-item"
            onClick={choose(onSignOut)}
          >
            <LogOut size={16} aria-hidden="true" />
            Cerrar sesión
          </button>
        </div>
      )}
    </div>
  );
}
