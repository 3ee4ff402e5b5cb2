import { keyCapLabel } from "./chords";

export type CapState = "idle" | "key" | "chord";

/** One key cap per part of the chord; `states` colours them (static caps when absent). */
export function KeyCaps({ chord, states, small = false }: { chord: string; states?: CapState[]; small?: boolean }) {
  return (
    <div className={`onb-caps${small ? " is-small" : ""}`} aria-label={`Atajo: ${chord.split("+").map(keyCapLabel).join(" + ")}`}>
      {chord.split("+").map((part, i) => (
        <kbd key={`${i}:${part}`} className={`onb-cap is-${states?.[i] ?? "idle"}`} data-part={part}>
          {keyCapLabel(part)}
        </kbd>
      ))}
    </div>
  );
}
