// The "lazo" processing view: two dashes travelling round a figure eight.
const FIGURE_EIGHT = "M50 25 C 50 6, 22 6, 22 25 C 22 44, 50 44, 50 25 C 50 6, 78 6, 78 25 C 78 44, 50 44, 50 25 Z";

export function ProcessingLoop() {
  return (
    <svg className="proc-loop" width={42} height={22} viewBox="0 0 100 50" fill="none" aria-hidden="true">
      <path
        d={FIGURE_EIGHT}
        pathLength={100}
        stroke="var(--pop-accent2)"
        strokeWidth={4}
        strokeLinecap="round"
        strokeOpacity={0.4}
        strokeDasharray="12 88"
        style={{ animation: "lazo-travel 3.7s linear infinite" }}
      />
      <path
        d={FIGURE_EIGHT}
        pathLength={100}
        stroke="var(--pop-accent2)"
        strokeWidth={6}
        strokeLinecap="round"
        strokeDasharray="24 76"
        style={{ animation: "lazo-travel 2.4s linear infinite" }}
      />
    </svg>
  );
}
