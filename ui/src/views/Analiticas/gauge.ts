// Geometry of the speed gauge: a half circle in a 240 × 176 drawing, 180° at the left end of
// the scale and 0° at the right end.

export { TYPING_WPM } from "../../services/typingSavings";
export const GAUGE_CENTER = { x: 120, y: 104 } as const;
export const GAUGE_RADIUS = { track: 92, tickFrom: 98, tickTo: 105, typingValue: 112, typingWord: 126, needle: 76 } as const;
/** Points of the track and of the value arc: 64 equal angle steps. */
export const ARC_POINTS = 65;
/** Below this share of the scale the value arc is not drawn. */
export const ARC_MIN_SHARE = 0.005;

/** The average speed as the gauge shows it: rounded, 0 when it is not a number. */
export function roundedWpm(avgWpm: number): number {
  return Number.isFinite(avgWpm) ? Math.round(avgWpm) : 0;
}

/** The top of the scale: at least 160, else 10 % above the speed rounded up to a multiple of 20. */
export function gaugeTop(wpm: number): number {
  // r × 1.1 / 20 as r × 11 / 200: exact for whole speeds, where 200 × 1.1 would give 220.00000000000003.
  return Math.max(160, Math.ceil((wpm * 11) / 200) * 20);
}

/** The angle in degrees of `value` on a scale up to `top`. */
export function gaugeAngle(value: number, top: number): number {
  const share = Math.min(1, Math.max(0, value / top));
  return 180 - (Number.isNaN(share) ? 0 : share) * 180;
}

/** The point at `radius` and `degrees` around the gauge's centre. */
export function gaugePoint(radius: number, degrees: number): { x: number; y: number } {
  const a = (degrees * Math.PI) / 180;
  return { x: GAUGE_CENTER.x + radius * Math.cos(a), y: GAUGE_CENTER.y - radius * Math.sin(a) };
}

/** A polyline's points from `fromDeg` to `toDeg` at `radius`: 65 points with two decimals. */
export function arcPoints(radius: number, fromDeg: number, toDeg: number): string {
  const out: string[] = [];
  for (let k = 0; k < ARC_POINTS; k += 1) {
    const { x, y } = gaugePoint(radius, fromDeg + ((toDeg - fromDeg) * k) / (ARC_POINTS - 1));
    out.push(`${x.toFixed(2)},${y.toFixed(2)}`);
  }
  return out.join(" ");
}
