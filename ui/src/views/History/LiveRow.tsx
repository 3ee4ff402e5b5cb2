import type { CSSProperties } from "react";
import { timeLabel } from "../../components/formats";

type Props = { start: string; recording: boolean; now: Date; gridRow: number; groupEdge: string };

/** The row of the recording under way, until its transcript arrives. */
export function LiveRow({ start, recording, now, gridRow, groupEdge }: Props) {
  return (
    <div className={`history-row history-live ${groupEdge}`} style={{ "--r": gridRow } as CSSProperties}>
      <span className="history-time is-live">{timeLabel(start, now)}</span>
      <p className="history-body is-live">
        <span className="history-live-dot" aria-hidden="true" />
        {recording ? "Te estoy escuchando…" : "Dame un segundo, ya casi está…"}
      </p>
    </div>
  );
}
