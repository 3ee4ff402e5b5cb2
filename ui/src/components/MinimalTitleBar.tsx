import { Mic, MicOff } from "lucide-react";
import { useEffect, useState } from "react";
import { hotkeyPaused, setHotkeyPaused } from "../bindings";
import { useIpcEvent } from "../services/ipcEvents";
import { heldPause, onHeldPause, setHeldPause } from "../views/Onboarding/pauseQueue";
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
  // While the onboarding's chord step holds the shortcuts for its practice, the person's own state.
  const [held, setHeld] = useState(heldPause);
  useEffect(
    () =>
      onHeldPause((shown, settled) => {
        setHeld(shown);
        if (settled !== undefined) setPaused(settled);
      }),
    [],
  );
  const shownPaused = held ?? paused;

  const toggle = () => {
    if (held !== null) {
      setHeldPause(!held);
      return;
    }
    setHotkeyPaused(!paused).then(setPaused, (error: unknown) => console.error("set_hotkey_paused failed", error));
  };
  return (
    <header className="title-bar is-minimal" onMouseDown={onTitleBarMouseDown}>
      <div className="title-bar-space" />
      <div className="title-bar-group" onMouseDown={stopPress}>
        <IconButton
          label={shownPaused ? "Reanudar Velno" : "Pausar Velno"}
          icon={shownPaused ? <MicOff size={16} aria-hidden="true" className="is-critical" /> : <Mic size={16} aria-hidden="true" />}
          aria-pressed={shownPaused}
          onClick={toggle}
        />
      </div>
      <WindowButtons />
    </header>
  );
}
