import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { hotkeyPaused } from "../../bindings";
import { HotkeyKeys } from "../../components/HotkeyKeys";
import { hotkeyKeyLabels } from "../../components/hotkeyKeys";
import { useHostPlatform } from "../../services/platform";
import { DEFAULT_CHORD } from "../Onboarding/chords";
import { holdPauseForPractice, releasePracticeHold } from "../Onboarding/pauseQueue";
import { recorderStep } from "./recorder";

type Props = { chord: string; onChange: (chord: string) => void };

const PROMPT = "Pulsa la combinación…";

/** The dictation chord's control: a click captures the next chord; the capture state stays here. */
export function HotkeyRecorder({ chord, onChange }: Props) {
  const [capturing, setCapturing] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const hintId = useId();
  const platform = useHostPlatform();

  // Velno's own shortcuts are grabbed system-wide: while capturing they are paused, so that the
  // current chord or the notes chord reaches the recorder instead of starting their work. The
  // person's own pause state is what the capture's end puts back.
  useEffect(() => {
    if (!capturing) return;
    let alive = true;
    let held = false;
    hotkeyPaused().then(
      (paused) => {
        if (!alive) return;
        held = true;
        void holdPauseForPractice(paused);
      },
      (error: unknown) => console.error("hotkey_paused failed", error),
    );
    return () => {
      alive = false;
      if (held) void releasePracticeHold(false);
    };
  }, [capturing]);

  const stop = () => {
    setCapturing(false);
    setRefusal(null);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!capturing) return;
    const step = recorderStep(event.nativeEvent, platform);
    // Tab goes on as it would anywhere (the overlay keeps it inside): the capture just ends.
    if (step.kind === "leave") return stop();
    // Stopped here, so the overlay's Escape listener (bubble phase) never sees the press.
    event.preventDefault();
    event.stopPropagation();
    if (step.kind === "ignore") return;
    if (step.kind === "cancel") return stop();
    if (step.kind === "refuse") return setRefusal(step.reason);
    onChange(step.chord);
    stop();
  };

  return (
    <div className="hotkey-recorder">
      <div className="hotkey-recorder-line">
        <button
          ref={button}
          type="button"
          className={`hotkey-recorder-button${capturing ? " is-capturing" : ""}`}
          data-tooltip="Cambiar atajo"
          // The name starts with what the button shows, so a person who says or sees it finds it.
          aria-label={capturing ? PROMPT : `${hotkeyKeyLabels(chord).join(" + ")}: atajo actual. Pulsa para cambiarlo`}
          aria-describedby={capturing ? hintId : undefined}
          onClick={() => {
            setCapturing(true);
            button.current?.focus();
          }}
          onBlur={stop}
          onKeyDown={onKeyDown}
        >
          {capturing ? <span className="hotkey-recorder-prompt">{PROMPT}</span> : <HotkeyKeys chord={chord} size="sm" />}
        </button>
        {chord !== DEFAULT_CHORD && !capturing && (
          <button
            type="button"
            className="hotkey-recorder-reset"
            onClick={() => {
              onChange(DEFAULT_CHORD);
              // This button goes once the chord is the default again: the chord's own control keeps the focus.
              button.current?.focus();
            }}
          >
            Restablecer
          </button>
        )}
      </div>
      {capturing && (
        <p id={hintId} className="hotkey-recorder-hint">
          Esc para cancelar
        </p>
      )}
      {capturing && refusal && (
        <p className="hotkey-recorder-refusal" role="alert">
          {refusal}
        </p>
      )}
    </div>
  );
}
