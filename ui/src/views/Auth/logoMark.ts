// The logo's squircle: a superellipse of exponent 4.4 sampled at 121 points (the last one
// repeats the first), coordinates with two decimals, closed.

export const SQUIRCLE_EXPONENT = 4.4;
export const SQUIRCLE_STEPS = 120;

/** The SVG path of the squircle filling a size × size box. */
export function squirclePath(size: number): string {
  const half = size / 2;
  const power = 2 / SQUIRCLE_EXPONENT;
  const points: string[] = [];
  for (let i = 0; i <= SQUIRCLE_STEPS; i++) {
    const theta = (2 * Math.PI * i) / SQUIRCLE_STEPS;
    const cos = Math.cos(theta);
    const sin = Math.sin(theta);
    const x = half + half * Math.sign(cos) * Math.abs(cos) ** power;
    const y = half + half * Math.sign(sin) * Math.abs(sin) ** power;
    points.push(`${x.toFixed(2)} ${y.toFixed(2)}`);
  }
  return `M${points[0]} ${points
    .slice(1)
    .map((p) => `L${p}`)
    .join(" ")} Z`;
}
