// A level turned into moving bars or a grid of dots. The timer writes straight into the drawn
// elements through refs: a tick never re-renders the component, and a new level, colour or width
// never restarts the timer.
import { useEffect, useRef } from "react";
import {
  barHeight,
  barTransform,
  dotOpacity,
  initialWaveformState,
  LIVE_TICK_MS,
  litDots,
  SLOW_TICK_MS,
  WAVEFORM_DEFAULTS as D,
  type WaveformState,
  waveformTick,
} from "./waveformTick";

export type WaveformProps = {
  width: number;
  height: number;
  count: number;
  dots?: boolean;
  rows?: number;
  color?: string;
  level?: number | null;
  demo?: boolean;
  slow?: boolean;
  barWidth?: number;
  minScale?: number;
  idleBase?: number;
  idleWave?: number;
  animateHeight?: boolean;
  attack?: number;
  release?: number;
  phaseBase?: number;
  phaseGain?: number;
};

const COLOUR_FADE = "0.16s";

export function Waveform({
  width,
  height,
  count,
  dots = false,
  rows = D.rows,
  color = D.color,
  level = 0,
  demo = false,
  slow = false,
  barWidth = D.barWidth,
  minScale = D.minScale,
  idleBase = D.idleBase,
  idleWave = D.idleWave,
  animateHeight = false,
  attack = D.attack,
  release = D.release,
  phaseBase = D.phaseBase,
  phaseGain = D.phaseGain,
}: WaveformProps) {
  const levelRef = useRef<number | null>(level);
  levelRef.current = level;
  const stateRef = useRef<WaveformState | null>(null);
  stateRef.current ??= initialWaveformState();
  const itemsRef = useRef<(HTMLElement | null)[]>([]);

  useEffect(() => {
    const params = { count, slow, demo, minScale, idleBase, idleWave, attack, release, phaseBase, phaseGain };
    const id = setInterval(
      () => {
        const next = waveformTick(stateRef.current!, params, levelRef.current);
        stateRef.current = next.state;
        const items = itemsRef.current;
        next.scales.forEach((s, column) => {
          if (dots) {
            const lit = litDots(s, rows);
            for (let r = 0; r < rows; r++) {
              const dot = items[r * count + column];
              if (dot) dot.style.opacity = String(dotOpacity(r, rows, lit));
            }
          } else {
            const bar = items[column];
            if (!bar) return;
            if (animateHeight) bar.style.height = barHeight(s, height);
            else bar.style.transform = barTransform(s);
          }
        });
      },
      slow ? SLOW_TICK_MS : LIVE_TICK_MS,
    );
    return () => clearInterval(id);
  }, [count, dots, rows, demo, slow, minScale, idleBase, idleWave, animateHeight, height, attack, release, phaseBase, phaseGain]);

  // One stable ref callback per element, so that a render (a new level) does not detach them all.
  const keepersRef = useRef<((el: HTMLElement | null) => void)[]>([]);
  const keep = (i: number) =>
    (keepersRef.current[i] ??= (el: HTMLElement | null) => {
      itemsRef.current[i] = el;
    });

  if (dots) {
    const diameter = Math.min(width / count, height / rows) * 0.62;
    return (
      <div
        aria-hidden="true"
        style={{
          width,
          height,
          display: "grid",
          gridTemplateColumns: `repeat(${count}, 1fr)`,
          gridTemplateRows: `repeat(${rows}, 1fr)`,
          placeItems: "center",
        }}
      >
        {Array.from({ length: rows * count }, (_, i) => (
          <span
            key={i}
            ref={keep(i)}
            style={{
              width: diameter,
              height: diameter,
              borderRadius: "50%",
              background: color,
              opacity: 0.1,
              transition: `background-color ${COLOUR_FADE}`,
            }}
          />
        ))}
      </div>
    );
  }
  return (
    <div
      aria-hidden="true"
      style={{ width, height, display: "flex", alignItems: "center", justifyContent: "space-between" }}
    >
      {Array.from({ length: count }, (_, i) => (
        <span
          key={i}
          ref={keep(i)}
          style={{
            width: barWidth,
            height: animateHeight ? barWidth : "100%",
            flex: "none",
            borderRadius: 9999,
            background: color,
            transform: animateHeight ? undefined : "scaleY(0.05)",
            transformOrigin: "center",
            transition: `background-color ${COLOUR_FADE}`,
          }}
        />
      ))}
    </div>
  );
}
