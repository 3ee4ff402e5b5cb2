// Step 4: practise the dictation chord with the global shortcuts paused, and change it.
import { Pencil } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { focusIsLost } from "../../components/focusLanding";
import { Waveform } from "../../components/Waveform";
import { toErrorInfo } from "../../services/errors";
import { ipcCommands } from "../../services/ipcCommands";
import { useHostPlatform } from "../../services/platform";
import { chordFromEvent, DEFAULT_CHORD, heldModifiers, isBareModifierCode, isLeavingTab, splitChord, validateHotkey } from "./chords";
import { KeyCaps, type CapState } from "./KeyCaps";
import { holdPauseForPractice, queueHotkeyPaused, releasePracticeHold } from "./pauseQueue";

type Practice = "start" | "recording" | "done";
type Held = { Ctrl: boolean; Shift: boolean; Alt: boolean; Super: boolean; main: boolean };

const NOTHING_HELD: Held = { Ctrl: false, Shift: false, Alt: false, Super: false, main: false };

function isChordHeld(chord: string, held: Held): boolean {
  const { modifiers } = splitChord(chord);
  // Only the four known names can be held; any other modifier name never counts.
  return held.main && modifiers.every((m) => (m === "Ctrl" || m === "Shift" || m === "Alt" || m === "Super") && held[m]);
}

export function AtajoStep({ onNext }: { onNext: () => void }) {
  const [chord, setChord] = useState(DEFAULT_CHORD);
  const [practice, setPractice] = useState<Practice>("start");
  const [held, setHeld] = useState<Held>(NOTHING_HELD);
  const [capturing, setCapturing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The shortcuts could not be paused: the chord may never reach the page, so never block here.
  const [pauseFailed, setPauseFailed] = useState(false);
  const latched = useRef(false);
  const heldRef = useRef<Held>(NOTHING_HELD);
  const saving = useRef(false);
  const mounted = useRef(true);
  const captureButton = useRef<HTMLButtonElement>(null);
  const wasCapturing = useRef(false);
  const platform = useHostPlatform();

  useEffect(() => {
    mounted.current = true;
    ipcCommands.getSettings().then(
      (answer) => {
        if (mounted.current && answer.status === "ok" && answer.data.hotkey) setChord(answer.data.hotkey);
      },
      () => {},
    );
    let alive = true;
    ipcCommands.hotkeyPaused().then(
      (paused) => {
        // A read that answers after the step ended sends nothing.
        if (!alive) return;
        void holdPauseForPractice(paused).then((outcome) => {
          if (alive && outcome.status !== "ok") setPauseFailed(true);
        });
      },
      () => {
        if (alive) setPauseFailed(true);
      },
    );
    return () => {
      alive = false;
      mounted.current = false;
      void releasePracticeHold(false);
    };
  }, []);

  // Practice: the whole window's key presses and releases.
  useEffect(() => {
    if (capturing) return;
    const onKey = (event: KeyboardEvent) => {
      const press = event.type === "keydown";
      // Every chord holds Ctrl or Alt: such a press (a repeat, or a chord other than the one set)
      // is practice, never a press of the focused button.
      if (press && (event.ctrlKey || event.altKey || event.metaKey)) event.preventDefault();
      if (press && event.repeat) return;
      const main = splitChord(chord).key;
      const mods = heldModifiers(event);
      let mainHeld = heldRef.current.main;
      if (event.code === main) mainHeld = press;
      const next: Held = { ...mods, main: mainHeld };
      heldRef.current = next;
      setHeld(next);
      if (isChordHeld(chord, next)) {
        if (latched.current) return;
        latched.current = true;
        if (press) {
          event.preventDefault();
          setPractice((p) => (p === "start" ? "recording" : "done"));
        }
      } else {
        latched.current = false;
      }
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("keyup", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("keyup", onKey);
    };
  }, [capturing, chord]);

  // Capture of a new chord: every press is ours.
  useEffect(() => {
    if (!capturing) return;
    const onKeyDown = (event: KeyboardEvent) => {
      // Tab moves on to the next control as anywhere else, and the capture ends: it is no chord.
      if (isLeavingTab(event)) {
        if (!saving.current) setCapturing(false);
        return;
      }
      event.preventDefault();
      if (saving.current) return;
      // Escape alone cancels; with modifiers it is a chord to check (some are reserved).
      const withModifier = event.ctrlKey || event.shiftKey || event.altKey || event.metaKey;
      if (event.code === "Escape" && !withModifier) {
        setCapturing(false);
        return;
      }
      if (isBareModifierCode(event.code)) return;
      const candidate = chordFromEvent(event);
      const check = validateHotkey(candidate, platform);
      if (!check.ok) {
        setError(check.reason);
        return;
      }
      saving.current = true;
      void saveChord(candidate).finally(() => {
        saving.current = false;
      });
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [capturing, platform]);

  // "Cambiar atajo" becomes "Cancelar" and back on one button, so the focus stays on it; a click
  // that left the focus nowhere puts it there.
  useLayoutEffect(() => {
    if (wasCapturing.current !== capturing && focusIsLost()) captureButton.current?.focus();
    wasCapturing.current = capturing;
  }, [capturing]);

  const saveChord = async (candidate: string) => {
    let failure: unknown = null;
    try {
      const current = await ipcCommands.getSettings();
      if (current.status !== "ok") failure = current.error;
      else {
        const saved = await ipcCommands.updateSettings({ ...current.data, hotkey: candidate });
        if (saved.status !== "ok") failure = saved.error;
      }
    } catch (thrown) {
      failure = thrown ?? "unknown";
    }
    if (!mounted.current) return;
    if (failure !== null) {
      // Not saved: the old chord stays, and capturing goes on with the reason shown.
      console.error("hotkey save failed", failure);
      setError(toErrorInfo(failure).label);
      return;
    }
    // Resume then pause again, so the shortcut service registers the new chord.
    void queueHotkeyPaused(false);
    void queueHotkeyPaused(true).then((outcome) => {
      if (mounted.current && outcome.status !== "ok") setPauseFailed(true);
    });
    latched.current = false;
    heldRef.current = NOTHING_HELD;
    setHeld(NOTHING_HELD);
    setChord(candidate);
    setCapturing(false);
    setError(null);
    setPractice("start");
  };

  const startCapture = () => {
    latched.current = false;
    heldRef.current = NOTHING_HELD;
    setHeld(NOTHING_HELD);
    setError(null);
    setCapturing(true);
  };

  const chordHeld = isChordHeld(chord, held);
  const { modifiers, key } = splitChord(chord);
  const states: CapState[] = [...modifiers, key].map((part, i) => {
    if (chordHeld) return "chord";
    const isMain = i === modifiers.length;
    const own = isMain ? held.main : (part === "Ctrl" || part === "Shift" || part === "Alt" || part === "Super") && held[part];
    return own ? "key" : "idle";
  });

  return (
    <div className="onb-step onb-centred">
      <h2 className="onb-heading" data-practice={practice}>
        {practice === "start" && (
          <>
            Pulsa el atajo y <em>habla</em>.
          </>
        )}
        {practice === "recording" && (
          <>
            Púlsalo <em>otra vez</em> para parar.
          </>
        )}
        {practice === "done" && (
          <>
            ¡Listo! Tu <em>primera transcripción</em>.
          </>
        )}
      </h2>
      <KeyCaps chord={chord} states={states} />
      <div className="onb-practice">
        {practice === "recording" && (
          <div className="onb-recording">
            <p className="onb-recording-label">
              <span className="onb-dot" aria-hidden="true" />
              Grabando
            </p>
            <div className="onb-meter is-small">
              <Waveform
                width={150}
                height={24}
                count={16}
                barWidth={5}
                minScale={0.28}
                idleBase={0.42}
                idleWave={0.18}
                animateHeight
                attack={0.6}
                release={0.28}
                phaseBase={0.16}
                phaseGain={0.24}
                color="var(--ink)"
                demo
              />
            </div>
          </div>
        )}
        {practice === "done" && <p className="onb-sample">“Hola, esto es Velno y escribo a la velocidad de mi voz.”</p>}
        {practice === "start" && <p className="onb-faint">Aquí aparecerá la barrita de grabación.</p>}
      </div>
      <div className="onb-capture">
        {capturing && <p>Pulsa la nueva combinación…</p>}
        {capturing && <p className="onb-faint">Esc para cancelar</p>}
        {capturing && error && (
          <p className="onb-error" role="alert">
            {error}
          </p>
        )}
        <button
          ref={captureButton}
          type="button"
          className={capturing ? "link-button" : "link-button onb-change"}
          onClick={capturing ? () => setCapturing(false) : startCapture}
        >
          {!capturing && <Pencil size={14} aria-hidden="true" />}
          {capturing ? "Cancelar" : "Cambiar atajo"}
        </button>
      </div>
      <button
        type="button"
        className="accent-button"
        disabled={practice !== "done" && !pauseFailed}
        onClick={onNext}
      >
        Continuar
      </button>
    </div>
  );
}
