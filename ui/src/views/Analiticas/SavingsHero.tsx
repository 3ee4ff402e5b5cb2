import { useEffect, useRef } from "react";
import type { HistoryStats } from "../../bindings";
import { CountUp } from "../../components/CountUp";
import { animateValue } from "../../components/animateValue";
import { formatDuration } from "../../components/formats";
import { COUNT_UP_MS } from "./motion";
import { savings, savingsSentence } from "./texts";

/** The time saved against typing, with the speaking and typing times as two bars. */
export function SavingsHero({ stats }: { stats: HistoryStats }) {
  const { speaking, typing, saved, speakingShare, typingShare } = savings(stats);
  const speakingFill = useRef<HTMLDivElement>(null);
  const typingFill = useRef<HTMLDivElement>(null);

  // One tween fills both bars; the widths are written straight into the fills.
  useEffect(() => {
    const speakingEl = speakingFill.current;
    const typingEl = typingFill.current;
    if (!speakingEl || !typingEl) return;
    return animateValue(1, COUNT_UP_MS, (p) => {
      speakingEl.style.width = `${p * speakingShare}%`;
      typingEl.style.width = `${p * typingShare}%`;
    });
  }, [speakingShare, typingShare]);

  return (
    <section className="savings-hero" aria-label="Tiempo ahorrado">
      <div className="savings-main">
        <div className="savings-kicker">Te has ahorrado</div>
        <CountUp
          className="savings-value"
          value={saved}
          durationMs={COUNT_UP_MS}
          format={formatDuration}
        />
        <p className="savings-sentence">{savingsSentence(stats.total_words, speaking, typing)}</p>
      </div>
      <div className="savings-bars">
        <div className="savings-bar">
          <div className="savings-bar-line">
            <span className="savings-bar-label is-speaking">Hablando</span>
            <span className="savings-bar-time">{formatDuration(speaking)}</span>
          </div>
          <div className="savings-track">
            <div ref={speakingFill} className="savings-fill is-speaking" />
          </div>
        </div>
        <div className="savings-bar">
          <div className="savings-bar-line">
            <span className="savings-bar-label">Tecleando</span>
            <span className="savings-bar-time">{formatDuration(typing)}</span>
          </div>
          <div className="savings-track">
            <div ref={typingFill} className="savings-fill is-typing" />
          </div>
        </div>
      </div>
    </section>
  );
}
