// What the pill holds while recording, and in processing mode: indicator, waveform and time.
// The children are keyed so that the waveform keeps its place, and its state, when the
// indicator or the time come and go.
import { Waveform } from "../../components/Waveform";
import { DotGrid } from "./DotGrid";
import { formatElapsed } from "./formatElapsed";

export type PillContentProps = {
  indicator: unknown;
  showTime: unknown;
  waveformStyle: unknown;
  density: unknown;
  processing: boolean;
  elapsedMs: number;
  level: number;
};

export function PillContent({ indicator, showTime, waveformStyle, density, processing, elapsedMs, level }: PillContentProps) {
  const halftone = waveformStyle === "halftone";
  return (
    <div className="pill-content" style={{ display: "flex", flexDirection: "row", alignItems: "center", justifyContent: "center", gap: 7 }}>
      {indicator === "punto" && (
        <span
          key="indicator-punto"
          className="pill-dot"
          style={{
            width: 6,
            height: 6,
            borderRadius: "50%",
            background: processing ? "var(--pop-accent)" : "var(--pop-ink)",
            flex: "none",
          }}
        />
      )}
      {indicator === "cardioide" && (
        <span
          key="indicator-cardioide"
          className="pill-tile"
          style={{
            width: 18,
            height: 18,
            borderRadius: 4,
            background: "var(--pop-panel)",
            display: "flex",
            alignItems: "center",
            justifyContent: "center",
            flex: "none",
          }}
        >
          <DotGrid size={14} density={density} square />
        </span>
      )}
      <Waveform
        key="waveform"
        width={66}
        height={13}
        count={halftone ? 16 : 14}
        dots={halftone}
        rows={halftone ? 4 : undefined}
        color={processing ? "var(--pop-accent)" : "var(--pop-ink)"}
        level={processing ? 0 : level}
        slow={processing}
      />
      {showTime === true && (
        <span
          key="time"
          className="pill-time"
          style={{
            fontSize: 11,
            fontWeight: 600,
            fontVariantNumeric: "tabular-nums",
            color: "var(--pop-ink)",
            width: 28,
            flex: "none",
            lineHeight: 1,
          }}
        >
          {formatElapsed(elapsedMs)}
        </span>
      )}
    </div>
  );
}
