import { Mic, MicOff } from "lucide-react";
import { useEffect, useState } from "react";
import { hotkeyPaused, setHotkeyPaused } from "../bindings";
import { useIpcEvent } from "../services/ipcEvents";
import { IconButton } from "./IconButton";
import { WindowButtons } from "./WindowButtons";
import { onTitleBarMouseDown, stopPress } from "./windowChrome";

/** The bar over the forced-update, sign-in and onboarding screens; it keeps its own pause flag. */
export function MinimalTitleBar() {
  const [paused, setPaused] = useState(false);
  useEffect(() => {
    let live = true;
    hotkeyPaused().then(
      (value) => live && setPaused(value),
      (error: unknown) => console.error("hotkey_paused initial fetch failed", error),
    );
    return () => {
      live = false;
    };
  }, []);
  useIpcEvent("hotkey-status-changed", (event) => setPaused(event.payload?.paused === true));

  const toggle = () => {
    setHotkeyPaused(!paused).then(setPaused, (error: unknown) => console.error("set_hotkey_paused failed", error));
  };
  return (
    <header className="title-bar is-minimal" onMouseDown={onTitleBarMouseDown}>
      <div className="title-bar-space" />
      <div className="title-bar-group" onMouseDown={stopPress}>
        <IconButton
          label={paused ? "Reanudar Velno" : "Pausar Velno"}
          icon={paused ? <MicOff size={16} aria-hidden="true" className="is-critical" /> : <Mic size={16} aria-hidden="true" />}
          aria-pressed={paused}
          onClick={toggle}
        />
      </div>
      <WindowButtons />
    </header>
  );
}
