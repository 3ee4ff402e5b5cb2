import { type MouseEvent, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { HistoryDay } from "../../bindings";
import { SectionHeader } from "../../components/SectionHeader";
import { animateValue } from "../../components/animateValue";
import { COUNT_UP_MS } from "./motion";
import {
  CHART_WINDOWS,
  type ChartWindow,
  barHeight,
  chartBars,
  hasAxisLabel,
  windowMax,
  windowTotal,
} from "./rhythm";
import { barDetail, windowFooter } from "./texts";

type Hover = { index: number; x: number };

/** Words per day, week or month as bars, the current one last. */
export function RhythmChart({ days }: { days: HistoryDay[] }) {
  const [span, setSpan] = useState<ChartWindow>("dias");
  const [hover, setHover] = useState<Hover | null>(null);
  const row = useRef<HTMLDivElement>(null);

  // Once per change of the statistics or the window: today is read with them.
  const bars = useMemo(() => chartBars(span, days, new Date()), [span, days]);
  const heights = useMemo(() => {
    const max = windowMax(bars);
    return bars.map((bar) => barHeight(bar.words, max));
  }, [bars]);

  const columns = useMemo(
    () =>
      bars.map((bar, i) => (
        <div key={bar.key} className="rhythm-column" data-index={i}>
          <div
            className={[
              "rhythm-bar",
              i === bars.length - 1 ? "is-current" : "",
              bar.words > 0 ? "" : "is-empty",
            ].join(" ")}
          />
        </div>
      )),
    [bars],
  );

  // Every bar grows from 0 to its height, written straight into the bars.
  useLayoutEffect(() => {
    const el = row.current;
    if (!el) return;
    const barEls = Array.from(el.querySelectorAll<HTMLElement>(".rhythm-bar"));
    for (const b of barEls) b.style.height = "0px";
    return animateValue(1, COUNT_UP_MS, (p) => {
      for (let i = 0; i < barEls.length; i += 1) barEls[i].style.height = `${heights[i] * p}px`;
    });
  }, [heights]);

  const choose = (next: ChartWindow) => {
    setHover(null);
    setSpan(next);
  };

  const onOver = (e: MouseEvent<HTMLDivElement>) => {
    const column = (e.target as HTMLElement).closest<HTMLElement>(".rhythm-column");
    const index = Number(column?.dataset.index);
    // The gaps between columns belong to the row: no bar is hovered there.
    if (!column || !Number.isInteger(index)) {
      if (hover !== null) setHover(null);
      return;
    }
    if (hover?.index === index) return;
    setHover({ index, x: column.offsetLeft + column.offsetWidth / 2 });
  };

  const hovered = hover !== null ? bars[hover.index] : undefined;

  const switcher = (
    <div className="rhythm-switch" role="group" aria-label="Ventana">
      {CHART_WINDOWS.map((w) => (
        <button
          key={w.id}
          type="button"
          className={w.id === span ? "is-chosen" : ""}
          aria-pressed={w.id === span}
          onClick={() => choose(w.id)}
        >
          {w.label}
        </button>
      ))}
    </div>
  );

  return (
    <section className="analytics-section" aria-label="Tu ritmo">
      <SectionHeader title="Tu ritmo" action={switcher} />
      <div className="analytics-box rhythm-box">
        <div className="rhythm-plot">
          <div ref={row} className="rhythm-bars" onMouseOver={onOver} onMouseLeave={() => setHover(null)}>
            {columns}
          </div>
          {hover !== null && hovered && (
            <div className="chart-tooltip rhythm-tooltip" role="tooltip" style={{ left: hover.x }}>
              <div className="chart-tooltip-title">{hovered.full}</div>
              <div className="chart-tooltip-detail">{barDetail(hovered.words, hovered.count)}</div>
            </div>
          )}
        </div>
        <div className="rhythm-axis" aria-hidden="true">
          {bars.map((bar, i) => (
            <span key={bar.key}>{hasAxisLabel(span, i, bars.length) ? bar.axis : ""}</span>
          ))}
        </div>
        <p className="rhythm-footer">{windowFooter(windowTotal(bars))}</p>
      </div>
    </section>
  );
}
