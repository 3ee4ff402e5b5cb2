import { Clock, type LucideIcon, Mic, Type, Zap } from "lucide-react";
import type { HistoryStats } from "../../bindings";
import { CountUp } from "../../components/CountUp";
import { SectionHeader } from "../../components/SectionHeader";
import { formatDuration, formatNumber } from "../../components/formats";
import { COUNT_UP_MS } from "./motion";
import { foliosHint, streakLine, wordsPerDictation } from "./texts";

type Card = {
  icon: LucideIcon;
  value: (s: HistoryStats) => number;
  format: (n: number) => string;
  label: string;
  hint?: (s: HistoryStats) => string;
};

const CARDS: Card[] = [
  { icon: Type, value: (s) => s.total_words, format: formatNumber, label: "palabras dichas", hint: (s) => foliosHint(s.total_words) },
  { icon: Clock, value: (s) => s.total_duration_ms, format: formatDuration, label: "hablando, en total" },
  { icon: Mic, value: (s) => s.count, format: formatNumber, label: "veces que has dictado" },
  { icon: Zap, value: wordsPerDictation, format: formatNumber, label: "palabras por dictado", hint: () => "de un tirón, de media" },
];

/** Four overall figures under the streak line. */
export function TotalsGrid({ stats }: { stats: HistoryStats }) {
  return (
    <section className="analytics-section" aria-label="En total">
      <SectionHeader title="En total" meta={streakLine(stats.current_streak_days, stats.longest_streak_days)} />
      <div className="totals-grid">
        {CARDS.map((card) => {
          const Icon = card.icon;
          return (
            <div key={card.label} className="analytics-box totals-card">
              <span className="totals-chip">
                <Icon size={18} aria-hidden="true" />
              </span>
              <CountUp className="totals-value" value={card.value(stats)} durationMs={COUNT_UP_MS} format={card.format} />
              <span className="totals-label">{card.label}</span>
              {card.hint && <span className="totals-hint">{card.hint(stats)}</span>}
            </div>
          );
        })}
      </div>
    </section>
  );
}
