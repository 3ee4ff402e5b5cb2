import { memo, useEffect, useLayoutEffect, useRef, useState, type Ref } from "react";
import {
  AFTER_BARS_MS,
  AFTER_REVEAL_MS,
  AFTER_TYPE_MS,
  BAR_FADE_EASING,
  BAR_FADE_MS,
  BAR_START_SCALE,
  GAP_MS,
  REVEAL_MS,
  WAVES_DURATION_MS,
  WAVES_TEMPO,
  barCount,
  barHeight,
  barScale,
  barTransform,
  typeScript,
} from "./wordmarkScript";

const BRAND = "Velno";

type Phase = "idle" | "type" | "waves" | "gap" | "reveal";

// What a run was started with: a collapse during the run does not change its word or bars.
type Run = { word: string; bars: number; width: number; height: number };

/**
 * The brand at the top of the sidebar. A click in idle types and erases the word, turns it into
 * waves, pauses and reveals it again. React renders once per state; the typed text and the bars'
 * heights are written to the DOM directly, frame by frame.
 */
export const Wordmark = memo(function Wordmark({ collapsed }: { collapsed: boolean }) {
  const word = collapsed ? Array.from(BRAND)[0] : BRAND;
  const [phase, setPhase] = useState<Phase>("idle");
  const [run, setRun] = useState<Run | null>(null);
  const wordBox = useRef<HTMLSpanElement>(null);
  const measured = useRef({ width: 0, height: 0 });
  const typed = useRef<HTMLSpanElement>(null);
  const bars = useRef<HTMLSpanElement>(null);

  useLayoutEffect(() => {
    if (phase !== "idle" || !wordBox.current) return;
    const box = wordBox.current.getBoundingClientRect();
    measured.current = { width: box.width, height: box.height };
  }, [phase, collapsed]);

  useEffect(() => {
    if (run === null) return;
    const timers: ReturnType<typeof setTimeout>[] = [];
    const after = (ms: number, fn: () => void) => timers.push(setTimeout(fn, ms));
    let frame = 0;
    if (phase === "type") {
      let at = 0;
      for (const step of typeScript(run.word)) {
        at += step.delay;
        after(at, () => {
          if (typed.current) typed.current.textContent = step.text;
        });
      }
      after(at + AFTER_TYPE_MS, () => setPhase("waves"));
    } else if (phase === "waves") {
      const started = performance.now();
      const draw = (now: number) => {
        const t = (Math.max(0, now - started) / 1000) * WAVES_TEMPO;
        const row = bars.current?.children ?? [];
        for (let i = 0; i < row.length; i++) (row[i] as HTMLElement).style.transform = barTransform(barScale(i, t));
        frame = requestAnimationFrame(draw);
      };
      frame = requestAnimationFrame(draw);
      after(WAVES_DURATION_MS, () => bars.current?.classList.add("is-leaving"));
      after(WAVES_DURATION_MS + BAR_FADE_MS + AFTER_BARS_MS, () => setPhase("gap"));
    } else if (phase === "gap") {
      after(GAP_MS, () => setPhase("reveal"));
    } else if (phase === "reveal") {
      after(REVEAL_MS + AFTER_REVEAL_MS, () => {
        setPhase("idle");
        setRun(null);
      });
    }
    return () => {
      timers.forEach(clearTimeout);
      cancelAnimationFrame(frame);
    };
  }, [phase, run]);

  const start = () => {
    if (phase !== "idle") return;
    setRun({ word, bars: barCount(collapsed), ...measured.current });
    setPhase("type");
  };

  const shownWord = (className?: string, ref?: Ref<HTMLSpanElement>) => (
    <span className={["wordmark-word", className ?? ""].filter(Boolean).join(" ")} ref={ref}>
      {run?.word ?? word}
      <span className="wordmark-dot">.</span>
    </span>
  );

  let content;
  if (phase === "idle" || run === null) {
    content = shownWord(undefined, wordBox);
  } else if (phase === "type") {
    content = (
      <span className="wordmark-typing" style={{ minWidth: run.width, height: run.height }}>
        <span ref={typed} />
        <span className="wordmark-caret" aria-hidden="true">
          |
        </span>
      </span>
    );
  } else if (phase === "waves") {
    content = (
      <span className="wordmark-waves-box">
        {shownWord("is-hidden")}
        <span
          className="wordmark-bars"
          ref={bars}
          style={{ width: run.width, ["--bar-fade-ms" as string]: `${BAR_FADE_MS}ms`, ["--bar-fade-easing" as string]: BAR_FADE_EASING }}
        >
          {Array.from({ length: run.bars }, (_, i) => (
            <span
              key={i}
              className="wordmark-bar"
              style={{ height: barHeight(run.height), transform: barTransform(BAR_START_SCALE) }}
            />
          ))}
        </span>
      </span>
    );
  } else if (phase === "gap") {
    content = <span className="wordmark-gap" style={{ height: run.height }} />;
  } else {
    content = shownWord("is-revealing");
  }

  return (
    <button
      type="button"
      className={collapsed ? "wordmark is-collapsed" : "wordmark"}
      data-tooltip={BRAND}
      aria-label={BRAND}
      data-phase={phase}
      style={{ ["--reveal-ms" as string]: `${REVEAL_MS}ms` }}
      onClick={start}
    >
      {content}
    </button>
  );
});
