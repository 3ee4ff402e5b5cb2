import { type MouseEvent, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { HistoryDay } from "../../bindings";
import { SectionHeader } from "../../components/SectionHeader";
import { animateValue } from "../../components/animateValue";
import { dayLabel } from "./dates";
import { LEGEND_WORDS, ROW_LABELS, heatLevel, heatmap, revealOpacity } from "./heatmap";
import { REVEAL_MS } from "./motion";
import { calendarMeta, dayDetail } from "./texts";

type Hover = { index: number; x: number; y: number };

/** The last 26 weeks as a heat map of words per day, Monday rows first. */
export function ConstancyCalendar({ days }: { days: HistoryDay[] }) {
  // Once per change of the statistics: today is read with them.
  const map = useMemo(() => heatmap(days, new Date()), [days]);
  const grid = useRef<HTMLDivElement>(null);
  const [hover, setHover] = useState<Hover | null>(null);

  // The same elements on every render, so a hover's render leaves the cells (and the sweep's
  // inline opacities) alone.
  const cells = useMemo(
    () =>
      map.cells.map((cell, i) => (
        <div
          key={cell.date}
          className={`heat-cell heat-level-${heatLevel(cell.day?.words ?? 0)}`}
          data-index={i}
          style={{ gridColumn: cell.column, gridRow: cell.row }}
        />
      )),
    [map],
  );

  // The sweep: every cell transparent, then cell i of N shows once the progress passes i / N.
  useLayoutEffect(() => {
    const el = grid.current;
    if (!el) return;
    const cellEls = Array.from(el.children) as HTMLElement[];
    for (const c of cellEls) c.style.opacity = "0";
    const n = cellEls.length;
    return animateValue(1, REVEAL_MS, (p) => {
      for (let i = 0; i < n; i += 1) cellEls[i].style.opacity = String(revealOpacity(i, n, p));
    });
  }, [map]);

  const onOver = (e: MouseEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    const index = Number(target.dataset.index);
    // The gaps between cells belong to the grid: no cell is hovered there.
    if (!target.classList.contains("heat-cell") || !Number.isInteger(index)) {
      if (hover !== null) setHover(null);
      return;
    }
    if (hover?.index === index) return;
    setHover({ index, x: target.offsetLeft + target.offsetWidth / 2, y: target.offsetTop });
  };

  const hovered = hover !== null ? map.cells[hover.index] : undefined;
  const detail = hovered ? dayDetail(hovered.day) : null;

  return (
    <section className="analytics-section" aria-label="Tu constancia">
      <SectionHeader title="Tu constancia" meta={calendarMeta(map.daysWithWords)} />
      <div className="analytics-box heat-box">
        <div className="heat-layout">
          <div className="heat-months" aria-hidden="true">
            {map.monthLabels.map((label, c) => (
              <span key={c} className="heat-month" style={{ gridColumn: c + 1 }}>
                {label}
              </span>
            ))}
          </div>
          <div className="heat-rows" aria-hidden="true">
            {ROW_LABELS.map((label) => (
              <span key={label}>{label}</span>
            ))}
          </div>
          <div className="heat-grid-wrap">
            <div ref={grid} className="heat-grid" onMouseOver={onOver} onMouseLeave={() => setHover(null)}>
              {cells}
            </div>
            {hover !== null && hovered && detail && (
              <div className="chart-tooltip heat-tooltip" role="tooltip" style={{ left: hover.x, top: hover.y }}>
                <div className="chart-tooltip-title">{dayLabel(hovered.date)}</div>
                <div className={detail.empty ? "chart-tooltip-empty" : "chart-tooltip-detail"}>{detail.text}</div>
              </div>
            )}
          </div>
        </div>
        <div className="heat-legend">
          <span>Menos</span>
          {LEGEND_WORDS.map((words) => (
            <span key={words} className={`heat-legend-cell heat-level-${heatLevel(words)}`} />
          ))}
          <span>Más</span>
        </div>
      </div>
    </section>
  );
}
