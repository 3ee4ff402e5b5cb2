import { Mic, MicOff, PanelLeftClose, PanelLeftOpen } from "lucide-react";
import { IconButton } from "./IconButton";
import { NotificationsPopover, type NotificationItem } from "./NotificationsPopover";
import { WindowButtons } from "./WindowButtons";
import { onTitleBarMouseDown, stopPress } from "./windowChrome";

type Props = {
  collapsed: boolean;
  onToggleCollapse: () => void;
  paused: boolean;
  onTogglePaused: () => void;
  notifications: readonly NotificationItem[];
};

/** The shell's title bar: the menu button, the listening toggle, the bell and the window buttons. */
export function TitleBar({ collapsed, onToggleCollapse, paused, onTogglePaused, notifications }: Props) {
  return (
    <header className="title-bar" onMouseDown={onTitleBarMouseDown}>
      <IconButton
        label={collapsed ? "Abrir menú" : "Cerrar menú"}
        icon={collapsed ? <PanelLeftOpen size={16} aria-hidden="true" /> : <PanelLeftClose size={16} aria-hidden="true" />}
        onClick={onToggleCollapse}
      />
      <div className="title-bar-space" />
      <div className="title-bar-group" onMouseDown={stopPress}>
        <IconButton
          label={paused ? "Reanudar la escucha" : "Silenciar la escucha (pausar atajos)"}
          icon={paused ? <MicOff size={16} aria-hidden="true" /> : <Mic size={16} aria-hidden="true" />}
          active={paused}
          aria-pressed={paused}
          onClick={onTogglePaused}
        />
        <NotificationsPopover items={notifications} />
      </div>
      <WindowButtons />
    </header>
  );
}
