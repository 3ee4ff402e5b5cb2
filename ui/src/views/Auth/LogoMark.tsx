import { useId } from "react";
import { squirclePath } from "./logoMark";

/** The brand's mark: a squircle in the brand greens with the word's initial and a dot. */
export function LogoMark({ size = 72 }: { size?: number }) {
  const gradient = `logo-gradient-${useId().replace(/:/g, "")}`;
  return (
    <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} role="img" aria-label="Velno" className="logo-mark">
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#6e7d44" />
          <stop offset="1" stopColor="#454f2c" />
        </linearGradient>
      </defs>
      <path d={squirclePath(size)} fill={`url(#${gradient})`} />
      <text
        x="48%"
        y="50%"
        textAnchor="middle"
        dominantBaseline="central"
        fill="#f1ede0"
        style={{
          fontFamily: '"Fraunces Variable", Georgia, serif',
          fontWeight: 620,
          fontSize: size * 0.62,
          fontVariationSettings: '"opsz" 144',
        }}
      >
        V.
      </text>
    </svg>
  );
}
