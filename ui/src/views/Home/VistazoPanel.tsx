import { ArrowUpRight, Clock, Gauge, type LucideIcon, Type } from "lucide-react";
import type { HistoryStats } from "../../bindings";
import { CountUp } from "../../components/CountUp";
import { SectionHeader } from "../../components/SectionHeader";
import { formatDuration, formatNumber } from "../../components/formats";
import { typingSavings } from "../../services/typingSavings";

type Tile = { value: (s: HistoryStats) => number; format: (n: number) => string; label: string; icon: LucideIcon };

const TILES: Tile[] = [
  // The analytics view's figure, so both views say the same time.
  { value: (s) => typingSavings(s).saved, format: formatDuration, label: "que no has tecleado", icon: Clock },
  { value: (s) => s.total_words, format: formatNumber, label: "palabras dichas", icon: Type },
  { value: (s) => Math.round(s.avg_wpm), format: formatNumber, label: "palabras/min de media", icon: Gauge },
];

/** Three overall figures, each leading to the analytics view. */
export function VistazoPanel({ stats, onNavigate }: { stats: HistoryStats | undefined; onNavigate: (view: string) => void }) {
  return (
    <section className="home-panel" aria-label="De un vistazo">
      <SectionHeader
        title="De un vistazo"
        action={
          <button type="button" className="home-link" onClick={() => onNavigate("analiticas")}>
            Ver analíticas <ArrowUpRight size={13} aria-hidden="true" />
          </button>
        }
      />
      <div className="home-box vistazo-tiles">
        {TILES.map((tile) => {
          const value = stats ? tile.value(stats) : null;
          const shown = value === null ? "—" : tile.format(value);
          const Icon = tile.icon;
          return (
            <button
              key={tile.label}
              type="button"
              className="stat-tile"
              aria-label={`${shown} ${tile.label}. Ver en Analíticas`}
              onClick={() => onNavigate("analiticas")}
            >
              <span className="stat-chip">
                <Icon size={18} aria-hidden="true" />
              </span>
              <span className="stat-value">
                {value === null ? "—" : <CountUp value={value} durationMs={900} format={tile.format} />}
              </span>{" "}
              {/* The space keeps figure and label two words, as the name says them. */}
              <span className="stat-label">{tile.label}</span>
            </button>
          );
        })}
      </div>
    </section>
  );
}
