// The red shake that announces an error notice before its card.
import { Waveform } from "../../components/Waveform";

export function ShakeView() {
  return (
    <div className="notice-shake" style={{ animation: "notice-shake 0.4s ease-in-out 1" }}>
      <Waveform width={66} height={13} count={14} color="var(--pop-critical)" level={1} demo />
    </div>
  );
}
