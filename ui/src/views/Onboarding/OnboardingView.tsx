// The onboarding: five steps that only move forward, under a header with the phase and the
// step counter.
import { useEffect, useRef, useState } from "react";
import { AtajoStep } from "./AtajoStep";
import { MicrofonoStep, type MicPhase } from "./MicrofonoStep";
import { NombreStep } from "./NombreStep";
import { PrivacidadStep } from "./PrivacidadStep";
import { PruebaStep } from "./PruebaStep";
import "./onboarding.css";

export const STEP_COUNT = 5;
const PHASES = ["Bienvenida", "Ajustes", "La prueba"] as const;
const PHASE_OF_STEP: Record<number, (typeof PHASES)[number]> = {
  1: "Bienvenida",
  2: "Bienvenida",
  3: "Ajustes",
  4: "Ajustes",
  5: "La prueba",
};

export function OnboardingView({ onExit }: { onExit: () => void }) {
  const [step, setStep] = useState(1);
  const [micPhase, setMicPhase] = useState<MicPhase>("prime");
  const next = () => setStep((s) => Math.min(s + 1, STEP_COUNT));
  const current = PHASE_OF_STEP[step];

  // A new step (or the microphone step's new phase) replaces the control that had the focus:
  // the focus goes to the new step's heading, so the keyboard goes on from there.
  const content = useRef<HTMLDivElement>(null);
  const firstShown = useRef(true);
  useEffect(() => {
    if (firstShown.current) {
      firstShown.current = false;
      return;
    }
    const heading = content.current?.querySelector<HTMLElement>("h1, h2");
    if (!heading) return;
    heading.tabIndex = -1;
    heading.focus();
  }, [step, micPhase]);

  return (
    <div className="onboarding" data-step={step}>
      <header className="onb-header">
        <div className="onb-phases" aria-label="Fases">
          {PHASES.map((phase, i) => (
            <span key={phase}>
              {i > 0 && <span className="onb-phase-sep"> · </span>}
              <span className={`onb-phase${phase === current ? " is-current" : ""}`} aria-current={phase === current ? "step" : undefined}>
                {phase}
              </span>
            </span>
          ))}
        </div>
        <span className="onb-counter">
          {step} / {STEP_COUNT}
        </span>
      </header>
      <div
        className="onb-progress"
        role="progressbar"
        aria-label="Progreso"
        aria-valuemin={0}
        aria-valuemax={STEP_COUNT}
        aria-valuenow={step}
        aria-valuetext={`Paso ${step} de ${STEP_COUNT}`}
      >
        <div className="onb-progress-fill" style={{ width: `${(step / STEP_COUNT) * 100}%` }} />
      </div>
      <div ref={content} className={`onb-content${step === 2 ? " is-fill" : ""}`}>
        {step === 1 && <NombreStep onNext={next} />}
        {step === 2 && <PrivacidadStep onNext={next} />}
        {step === 3 && <MicrofonoStep phase={micPhase} onPhase={setMicPhase} onNext={next} />}
        {step === 4 && <AtajoStep onNext={next} />}
        {step === 5 && <PruebaStep onExit={onExit} />}
      </div>
    </div>
  );
}

export default OnboardingView;
