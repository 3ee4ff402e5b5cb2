// The show after the onboarding: the brand word, waves or confetti alone, then the end callback.
// The fade-out's end is also backed by a timer, so the end comes even when no transition runs.
import { useEffect, useRef, useState } from "react";
import { Waveform } from "../../components/Waveform";
import { fireConfettiBurst } from "./confettiBurst";
import "./onboarding.css";

import type { FinaleVariant } from "..";

export const FINALE_TIMING = {
  directEndMs: 80,
  wordAtMs: 1300, // "ondas": the waves give way to the word
  markFadeAtMs: 1300,
  wavesFadeAtMs: 2500,
  fadeOutMs: 450,
} as const;

type Stage = "waves" | "word" | "fading";

export function OnboardingFinale({ variant, onEnd }: { variant: FinaleVariant; onEnd: () => void }) {
  const [stage, setStage] = useState<Stage>(variant === "ondas" ? "waves" : "word");
  const onEndRef = useRef(onEnd);
  onEndRef.current = onEnd;
  const ended = useRef(false);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  const end = () => {
    if (ended.current) return;
    ended.current = true;
    onEndRef.current();
  };

  useEffect(() => {
    ended.current = false;
    const later = (ms: number, run: () => void) => timers.current.push(setTimeout(run, ms));
    const fadeOut = () => {
      void fireConfettiBurst();
      setStage("fading");
      // The transition's end normally ends the show; this timer does when it does not run.
      later(FINALE_TIMING.fadeOutMs + 50, end);
    };
    if (variant === "directo") {
      void fireConfettiBurst();
      later(FINALE_TIMING.directEndMs, end);
    } else if (variant === "ondas") {
      later(FINALE_TIMING.wordAtMs, () => setStage("word"));
      later(FINALE_TIMING.wavesFadeAtMs, fadeOut);
    } else {
      later(FINALE_TIMING.markFadeAtMs, fadeOut);
    }
    return () => {
      // After an unmount nothing more happens, the end callback included.
      ended.current = true;
      for (const id of timers.current.splice(0)) clearTimeout(id);
    };
  }, [variant]);

  if (variant === "directo") return null;
  return (
    <div
      className={`finale-layer${stage === "fading" ? " is-fading" : ""}`}
      data-stage={stage}
      onTransitionEnd={(event) => {
        if (stage === "fading" && event.target === event.currentTarget && event.propertyName === "opacity") end();
      }}
    >
      {stage === "waves" ? (
        <Waveform
          width={240}
          height={56}
          count={16}
          barWidth={8}
          minScale={0.2}
          idleBase={0.42}
          idleWave={0.16}
          animateHeight
          attack={0.5}
          release={0.22}
          phaseBase={0.12}
          phaseGain={0.3}
          color="var(--ink)"
          demo
        />
      ) : (
        <p className="finale-word">
          Velno<span className="finale-dot">.</span>
        </p>
      )}
    </div>
  );
}

export default OnboardingFinale;
