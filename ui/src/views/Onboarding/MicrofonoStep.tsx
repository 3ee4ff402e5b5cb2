// Step 3: test and choose the microphone. The monitor's calls run one after the other on one
// chain: every stop is answered before the next start leaves, and a start that answers after
// the user moved on is stopped at once. Each start gets exactly one stop.
import { Mic, MicOff, RefreshCw } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import type { AudioDevice } from "../../bindings";
import { Waveform } from "../../components/Waveform";
import { ipcCommands } from "../../services/ipcCommands";
import { LevelSource, useLevel } from "./levelSource";

export type MicPhase = "prime" | "live" | "error";

export const LEVEL_POLL_MS = 80;
/** How often the error phase looks for a newly connected microphone. */
export const RECHECK_MS = 1000;

type Props = { phase: MicPhase; onPhase: (phase: MicPhase) => void; onNext: () => void };

const settled = (work: () => Promise<unknown>) => () => work().catch(() => {});

export function MicrofonoStep({ phase, onPhase, onNext }: Props) {
  const [devices, setDevices] = useState<AudioDevice[]>([]);
  const [device, setDevice] = useState("");
  const [retry, setRetry] = useState(0);
  const [running, setRunning] = useState(false);
  const level = useMemo(() => new LevelSource(), []);
  const chain = useRef<Promise<unknown>>(Promise.resolve());
  const onPhaseRef = useRef(onPhase);
  onPhaseRef.current = onPhase;
  const devicesRef = useRef(devices);
  devicesRef.current = devices;

  // While the error shows, the device list is read again every second; a device that was not in
  // the previous answer goes live on its own, as "Buscar de nuevo" would.
  useEffect(() => {
    if (phase !== "error") return;
    let active = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let known = new Set(devicesRef.current.map((d) => d.name));
    const schedule = () => {
      timer = setTimeout(() => {
        ipcCommands.listAudioDevices().then(
          (answer) => {
            if (!active) return;
            if (answer.status === "ok") {
              const appeared = answer.data.some((d) => !known.has(d.name));
              known = new Set(answer.data.map((d) => d.name));
              if (appeared) {
                setRetry((n) => n + 1);
                onPhaseRef.current("live");
                return;
              }
            }
            schedule();
          },
          () => {
            if (active) schedule();
          },
        );
      }, RECHECK_MS);
    };
    schedule();
    return () => {
      active = false;
      clearTimeout(timer);
    };
  }, [phase]);

  useEffect(() => {
    if (phase !== "live") return;
    let active = true;
    let startSent = false;
    let poll: ReturnType<typeof setInterval> | undefined;
    chain.current = chain.current.then(
      settled(async () => {
        const list = await ipcCommands.listAudioDevices().catch(() => null);
        if (active && list?.status === "ok") setDevices(list.data);
        if (!active) return;
        startSent = true;
        const started = await ipcCommands.startInputMonitor(device === "" ? null : device).catch((e: unknown) => ({
          status: "error" as const,
          error: e,
        }));
        if (!active) return; // the stop queued by the clean-up follows at once
        if (started.status !== "ok") {
          onPhaseRef.current("error");
          return;
        }
        setRunning(true);
        poll = setInterval(() => {
          ipcCommands.popupAudioLevel().then(
            (value) => {
              if (active) level.set(typeof value === "number" ? value : 0);
            },
            () => {},
          );
        }, LEVEL_POLL_MS);
      }),
    );
    return () => {
      active = false;
      clearInterval(poll);
      setRunning(false);
      level.set(0);
      chain.current = chain.current.then(
        settled(async () => {
          if (startSent) await ipcCommands.stopInputMonitor();
        }),
      );
    };
  }, [phase, device, retry, level]);

  const saveAndNext = async () => {
    try {
      const current = await ipcCommands.getSettings();
      if (current.status === "ok") {
        await ipcCommands.updateSettings({ ...current.data, input_device: device === "" ? null : device });
      }
    } catch {
      // The onboarding goes on with the old device.
    }
    onNext();
  };

  if (phase === "prime") {
    return (
      <div className="onb-step onb-centred">
        <Mic className="onb-step-icon" aria-hidden="true" />
        <h2 className="onb-heading">
          Déjanos <em>oírte</em>.
        </h2>
        <p className="onb-line">
          Para convertir tu voz en texto, nada más. Te escuchamos solo cuando tú lo pides, y tu audio se borra tras
          transcribir.
        </p>
        <button type="button" className="accent-button" onClick={() => onPhase("live")}>
          Activar micrófono
        </button>
      </div>
    );
  }
  if (phase === "error") {
    return (
      <div className="onb-step onb-centred">
        <h2 className="onb-heading">
          ¿Y tu <em>micrófono</em>?
        </h2>
        <p className="onb-line">No hemos encontrado ninguno.</p>
        <div className="onb-mic-error" role="alert">
          <MicOff aria-hidden="true" />
          <p>No detectamos ningún micrófono.</p>
          <p>Conéctalo y lo reconocemos al vuelo.</p>
        </div>
        <button
          type="button"
          className="accent-button"
          onClick={() => {
            setRetry((n) => n + 1);
            onPhase("live");
          }}
        >
          <RefreshCw size={16} aria-hidden="true" />
          Buscar de nuevo
        </button>
        <button type="button" className="link-button" onClick={onNext}>
          Ahora no
        </button>
      </div>
    );
  }
  return (
    <div className="onb-step onb-centred">
      <Mic className="onb-step-icon" aria-hidden="true" />
      <h2 className="onb-heading">
        Di algo. <em>¿Se mueven las barras?</em>
      </h2>
      <p className="onb-line">Si bailan, te oímos perfecto.</p>
      <div className="onb-meter" data-running={running}>
        <LevelMeter source={level} demo={!running} />
      </div>
      <label className="onb-device">
        <span className="onb-caption">¿Con cuál te escuchamos?</span>
        <select value={device} onChange={(e) => setDevice(e.target.value)}>
          <option value="">Micrófono del sistema (predeterminado)</option>
          {devices.map((d, i) => (
            <option key={`${i}:${d.name}`} value={d.name}>
              {d.name}
            </option>
          ))}
        </select>
      </label>
      <button type="button" className="accent-button" onClick={() => void saveAndNext()}>
        Suena bien
      </button>
    </div>
  );
}

// Only this re-renders for a new level; the waveform's own timer reads it from there.
function LevelMeter({ source, demo }: { source: LevelSource; demo: boolean }) {
  const level = useLevel(source);
  return (
    <Waveform
      width={280}
      height={42}
      count={18}
      barWidth={7}
      minScale={0.22}
      idleBase={0.3}
      idleWave={0.03}
      animateHeight
      attack={0.55}
      release={0.22}
      phaseBase={0.045}
      phaseGain={0.22}
      color="var(--ink)"
      level={level}
      demo={demo}
    />
  );
}
