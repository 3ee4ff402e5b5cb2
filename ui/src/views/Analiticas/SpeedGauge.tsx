import { useEffect, useRef } from "react";
import { SectionHeader } from "../../components/SectionHeader";
import { animateValue } from "../../components/animateValue";
import { formatNumber } from "../../components/formats";
import {
  ARC_MIN_SHARE,
  GAUGE_CENTER,
  GAUGE_RADIUS,
  TYPING_WPM,
  arcPoints,
  gaugeAngle,
  gaugePoint,
  gaugeTop,
  roundedWpm,
} from "./gauge";
import { COUNT_UP_MS } from "./motion";
import { speedSentence } from "./texts";

const TRACK = arcPoints(GAUGE_RADIUS.track, 180, 0);
const REST = gaugePoint(GAUGE_RADIUS.needle, 180);
const at = (radius: number, degrees: number) => gaugePoint(radius, degrees);

/** The average speed on a half-circle scale, with the typing speed marked. */
export function SpeedGauge({ avgWpm }: { avgWpm: number }) {
  const r = roundedWpm(avgWpm);
  const top = gaugeTop(r);
  const needle = useRef<SVGLineElement>(null);
  const arc = useRef<SVGPolylineElement>(null);
  const number = useRef<SVGTextElement>(null);

  // Needle, value arc and number are written on each frame, never through React state.
  useEffect(() => {
    const needleEl = needle.current;
    const arcEl = arc.current;
    const numberEl = number.current;
    if (!needleEl || !arcEl || !numberEl) return;
    return animateValue(r, COUNT_UP_MS, (value) => {
      const angle = gaugeAngle(value, top);
      const tip = gaugePoint(GAUGE_RADIUS.needle, angle);
      needleEl.setAttribute("x2", tip.x.toFixed(2));
      needleEl.setAttribute("y2", tip.y.toFixed(2));
      if (value / top > ARC_MIN_SHARE) {
        arcEl.setAttribute("points", arcPoints(GAUGE_RADIUS.track, 180, angle));
        arcEl.style.display = "";
      } else {
        arcEl.style.display = "none";
      }
      numberEl.textContent = formatNumber(value);
    });
  }, [r, top]);

  const typingAngle = gaugeAngle(TYPING_WPM, top);
  const tickFrom = at(GAUGE_RADIUS.tickFrom, typingAngle);
  const tickTo = at(GAUGE_RADIUS.tickTo, typingAngle);
  const typingValue = at(GAUGE_RADIUS.typingValue, typingAngle);
  const typingWord = at(GAUGE_RADIUS.typingWord, typingAngle);

  return (
    <section className="analytics-section" aria-label="Tu velocidad">
      <SectionHeader title="Tu velocidad" />
      <div className="analytics-box speed-box">
        <svg className="speed-gauge" viewBox="0 0 240 176" role="img" aria-label={`${r} palabras por minuto de media`}>
          <polyline className="speed-track" points={TRACK} />
          <polyline ref={arc} className="speed-arc" points="" style={{ display: "none" }} />
          <line className="speed-tick" x1={tickFrom.x} y1={tickFrom.y} x2={tickTo.x} y2={tickTo.y} />
          <text className="speed-typing-value" x={typingValue.x} y={typingValue.y}>
            {TYPING_WPM}
          </text>
          <text className="speed-typing-word" x={typingWord.x} y={typingWord.y}>
            teclado
          </text>
          <line
            ref={needle}
            className="speed-needle"
            x1={GAUGE_CENTER.x}
            y1={GAUGE_CENTER.y}
            x2={REST.x.toFixed(2)}
            y2={REST.y.toFixed(2)}
          />
          <circle className="speed-hub" cx={GAUGE_CENTER.x} cy={GAUGE_CENTER.y} r={6} />
          <circle className="speed-hub-dot" cx={GAUGE_CENTER.x} cy={GAUGE_CENTER.y} r={2.5} />
          <text ref={number} className="speed-number" x={120} y={138}>
            {formatNumber(0)}
          </text>
          <text className="speed-unit" x={120} y={162}>
            palabras por minuto
          </text>
        </svg>
        <p className="speed-sentence">{speedSentence(r)}</p>
      </div>
    </section>
  );
}
