import { Bell } from "lucide-react";
import { useRef, useState } from "react";
import { IconButton } from "./IconButton";
import { useModalFocus } from "./useModalFocus";
import { useOutsideClose } from "./useOutsideClose";

export type NotificationItem = { title: string; detail: string };

/** The bell and its popover; Escape or a press outside both closes it. */
export function NotificationsPopover({ items }: { items: readonly NotificationItem[] }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useOutsideClose(open, root, () => setOpen(false));
  return (
    <div className="popover-anchor" ref={root}>
      <IconButton
        label="Notificaciones"
        icon={<Bell size={16} aria-hidden="true" />}
        active={open}
        dot={items.length > 0}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      />
      {open && <NotificationsList items={items} />}
    </div>
  );
}

function NotificationsList({ items }: { items: readonly NotificationItem[] }) {
  const box = useRef<HTMLDivElement>(null);
  useModalFocus(box, { inert: false });
  return (
    <div ref={box} className="notifications" role="dialog" aria-labelledby="notifications-heading">
      <h2 id="notifications-heading" className="notifications-heading">
        Notificaciones
      </h2>
      {items.length === 0 ? (
        <div className="notifications-empty">
          <p className="notifications-empty-title">Todo en orden.</p>
          <p className="notifications-empty-detail">Te aviso aquí si algo necesita tu atención.</p>
        </div>
      ) : (
        <ul className="notifications-list">
          {items.map((item, i) => (
            <li key={i} className="notifications-item">
              <p className="notifications-item-title">{item.title}</p>
              <p className="notifications-item-detail">{item.detail}</p>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
