// Step 5: a first real dictation into a mock mail, with the shortcuts resumed.
import { Mail } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { fetchPendingRecordings } from "../../components/recordings";
import { actionableReason } from "../../services/errors";
import { ipcCommands } from "../../services/ipcCommands";
import { ipcEvents, Subscriptions } from "../../services/ipcEvents";
import { DEFAULT_CHORD } from "./chords";
import { KeyCaps } from "./KeyCaps";
import { queueHotkeyPaused } from "./pauseQueue";

export const SAMPLE_SENTENCE = "Estimado cliente, le confirmo que hemos recibido su documentación. Un saludo.";
export const INTRO_MS = 3000;
export const HINT_MS = 15_000;
/** While a dictation is being transcribed, its recording is looked at this often for a failure. */
export const FAILURE_POLL_MS = 1000;

type Phase = "intro" | "ready" | "recording" | "processing" | "failed" | "done";

const STATUS: Record<Phase, string> = {
  intro: "",
  ready: "Pulsa el atajo y lee la frase.",
  recording: "Grabando… lee la frase.",
  processing: "Un momento, lo paso a texto…",
  failed: "No he podido pasarlo a texto. Pulsa el atajo y vuelve a leer la frase.",
  done: "¡Listo! Acabas de dictar.",
};

export function PruebaStep({ onExit }: { onExit: () => void }) {
  const [chord, setChord] = useState(DEFAULT_CHORD);
  const [phase, setPhaseState] = useState<Phase>("intro");
  const [hint, setHint] = useState(false);
  const [reason, setReason] = useState<string | null>(null);
  const phaseRef = useRef<Phase>("intro");
  const area = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    let alive = true;
    const setPhase = (next: Phase) => {
      phaseRef.current = next;
      setPhaseState(next);
    };
    let hintTimer: ReturnType<typeof setTimeout> | undefined;
    const cancelHint = () => {
      clearTimeout(hintTimer);
      hintTimer = undefined;
    };
    // A failed transcription sends no event: the recording's own record says it failed.
    let watched: string | null = null;
    let pollTimer: ReturnType<typeof setTimeout> | undefined;
    const stopWatching = () => {
      watched = null;
      clearTimeout(pollTimer);
      pollTimer = undefined;
    };
    const watchFailure = (uuid: string) => {
      stopWatching();
      watched = uuid;
      const look = () => {
        pollTimer = setTimeout(() => {
          fetchPendingRecordings().then(
            (records) => {
              if (!alive || watched !== uuid) return;
              const record = records.find((r) => r.uuid === uuid);
              if (record?.status !== "failed") return look();
              stopWatching();
              cancelHint();
              setHint(false);
              setReason(actionableReason(record.last_error));
              setPhase("failed");
            },
            () => alive && watched === uuid && look(),
          );
        }, FAILURE_POLL_MS);
      };
      look();
    };

    void queueHotkeyPaused(false);
    ipcCommands.getSettings().then(
      (answer) => {
        if (alive && answer.status === "ok" && answer.data.hotkey) setChord(answer.data.hotkey);
      },
      () => {},
    );

    let intro: ReturnType<typeof setTimeout> | undefined = setTimeout(() => {
      intro = undefined;
      if (area.current) area.current.value = "";
      setPhase("ready");
      area.current?.focus();
    }, INTRO_MS);

    const subscriptions = new Subscriptions();
    subscriptions.add(
      ipcEvents.recordingStarted.listen(() => {
        // A recording before the intro ended: the intro must not bring "ready" back over it.
        clearTimeout(intro);
        intro = undefined;
        cancelHint();
        stopWatching();
        setHint(false);
        setReason(null);
        if (area.current && area.current.value === SAMPLE_SENTENCE) area.current.value = "";
        setPhase("recording");
      }),
    );
    subscriptions.add(
      ipcEvents.recordingStopped.listen((event) => {
        setPhase("processing");
        const uuid = event.payload?.result?.uuid;
        if (typeof uuid === "string") watchFailure(uuid);
        // The transcript is pasted into whatever has the focus.
        area.current?.focus();
        cancelHint();
        hintTimer = setTimeout(() => {
          if (phaseRef.current === "processing") setHint(true);
        }, HINT_MS);
      }),
    );
    subscriptions.add(
      ipcEvents.transcribed.listen(() => {
        cancelHint();
        stopWatching();
        setReason(null);
        setHint(false);
        setPhase("done");
      }),
    );
    return () => {
      alive = false;
      clearTimeout(intro);
      cancelHint();
      stopWatching();
      subscriptions.dispose();
    };
  }, []);

  return (
    <div className="onb-step onb-prueba">
      <div className="onb-prueba-columns">
        <div className="onb-prueba-left">
          <h2 className="onb-heading">
            Tu <em>primer dictado</em>.
          </h2>
          <KeyCaps chord={chord} small />
          <p className="onb-line">Pulsa el atajo, lee esto en voz alta y vuelve a pulsar.</p>
          <blockquote className="onb-sample-box">“{SAMPLE_SENTENCE}”</blockquote>
          <p className={`onb-status${phase === "failed" ? " is-failed" : ""}`} role="status">
            {STATUS[phase]}
          </p>
        </div>
        <div className="onb-mail" aria-label="Mensaje nuevo">
          <div className="onb-mail-head">
            <span className="onb-mail-icon" aria-hidden="true">
              <Mail size={16} />
            </span>
            <span className="onb-mail-title">Mensaje nuevo</span>
            <span className="onb-mail-dots" aria-hidden="true">
              <i />
              <i />
              <i />
            </span>
          </div>
          <p className="onb-mail-line">Para: lucia.ferrer@despacho-ferrer.es</p>
          <p className="onb-mail-line">Asunto: Confirmación</p>
          {/* Takes the pasted transcript only: no pointer, no tab stop, yet neither read-only nor
              disabled, or the paste would not land. */}
          <textarea
            ref={area}
            className={`onb-mail-text${phase === "intro" ? " is-intro" : ""}`}
            rows={4}
            placeholder="Pulsa el atajo y dicta."
            defaultValue={SAMPLE_SENTENCE}
            tabIndex={-1}
            aria-label="Texto del mensaje"
          />
        </div>
      </div>
      <div className="onb-prueba-foot">
        {hint && <p className="onb-hint">¿Algo ha fallado? Inténtalo otra vez.</p>}
        {phase === "failed" && reason !== null && <p className="onb-hint">{reason}</p>}
        <button type="button" className="accent-button" disabled={phase !== "done"} onClick={onExit}>
          Entrar en Velno
        </button>
      </div>
    </div>
  );
}
