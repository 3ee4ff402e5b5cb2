// A notice as a card: an error closes itself after its countdown, an "aviso" waits for
// "Comprendido". Title and subtitle are plain text nodes.
import { useEffect, useRef } from "react";
import type { Notice } from "../notice";

const RING_RADIUS = 10.5;

export function NoticeCard({ notice, onClose }: { notice: Notice; onClose: () => void }) {
  const isError = notice.kind === "error";
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  // The countdown runs from the moment the card is shown; a later change of the text of the same
  // notice does not restart it.
  const secondsRef = useRef(notice.segundos);
  useEffect(() => {
    if (!isError) return;
    const id = setTimeout(() => closeRef.current(), secondsRef.current * 1000);
    return () => clearTimeout(id);
  }, [isError]);

  return (
    <div
      className="notice-card"
      data-pop-hit=""
      role={isError ? "alert" : "status"}
      style={{
        position: "relative",
        boxSizing: "border-box",
        width: 210,
        padding: "9px 11px",
        borderRadius: 8,
        background: "var(--pop-surface)",
        border: "1px solid var(--pop-line)",
        color: "var(--pop-ink)",
        display: "flex",
        flexDirection: "column",
        alignItems: "stretch",
        textAlign: "left",
        gap: 3,
        transformOrigin: "bottom center",
        animation: "notice-in 0.14s cubic-bezier(0.2, 0.8, 0.2, 1) both",
      }}
    >
      <div
        className="notice-title"
        style={{ fontWeight: 700, fontSize: 13.5, lineHeight: 1.15, paddingRight: isError ? 20 : 0 }}
      >
        {notice.title}
      </div>
      <div
        className="notice-subtitle"
        style={{ fontSize: 12, lineHeight: 1.35, color: "color-mix(in oklch, var(--pop-ink) 70%, transparent)" }}
      >
        {notice.subtitle}
      </div>
      {isError ? (
        <button
          type="button"
          aria-label="Cerrar"
          onClick={() => closeRef.current()}
          style={{
            position: "absolute",
            top: 6,
            right: 6,
            width: 20,
            height: 20,
            padding: 0,
            border: "none",
            background: "transparent",
            color: "var(--pop-ink)",
            cursor: "pointer",
            display: "grid",
            placeItems: "center",
          }}
        >
          <svg width={20} height={20} viewBox="0 0 24 24" fill="none" aria-hidden="true" style={{ gridArea: "1 / 1" }}>
            <circle
              cx={12}
              cy={12}
              r={RING_RADIUS}
              stroke="color-mix(in oklch, var(--pop-ink) 16%, transparent)"
              strokeWidth={1.5}
            />
            <circle
              className="notice-ring"
              cx={12}
              cy={12}
              r={RING_RADIUS}
              pathLength={100}
              stroke="var(--pop-critical)"
              strokeWidth={1.5}
              strokeLinecap="round"
              strokeDasharray="100 100"
              transform="rotate(-90 12 12)"
              style={{ animation: `notice-ring ${secondsRef.current}s linear both` }}
            />
          </svg>
          <svg width={10} height={10} viewBox="0 0 10 10" aria-hidden="true" style={{ gridArea: "1 / 1" }}>
            <path d="M1.5 1.5 L8.5 8.5 M8.5 1.5 L1.5 8.5" stroke="currentColor" strokeWidth={1.5} strokeLinecap="round" />
          </svg>
        </button>
      ) : (
        <button
          type="button"
          onClick={() => closeRef.current()}
          style={{
            alignSelf: "flex-end",
            fontSize: 11.5,
            fontWeight: 600,
            padding: "3px 10px",
            borderRadius: 6,
            border: "1px solid var(--pop-line)",
            background: "var(--pop-panel)",
            color: "var(--pop-ink)",
            fontFamily: "inherit",
            cursor: "pointer",
          }}
        >
          Comprendido
        </button>
      )}
    </div>
  );
}
