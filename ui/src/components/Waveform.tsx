// The level drawn as a row of bars. For now a still picture of the level (no timer, no motion):
// the animated waveform replaces this module with the same inputs.
export type WaveformProps = {
  width: number;
  height: number;
  count: number;
  color?: string;
  level?: number | null;
};

export function Waveform({ width, height, count, color = "currentColor", level = 0 }: WaveformProps) {
  const gap = 2;
  const barWidth = Math.max(1, (width - gap * (count - 1)) / count);
  const scale = Math.min(1, Math.max(0.15, level ?? 0));
  return (
    <svg width={width} height={height} viewBox={`0 0 ${width} ${height}`} aria-hidden="true" data-waveform="bars">
      {Array.from({ length: count }, (_, i) => {
        const h = Math.max(1, height * scale);
        return <rect key={i} x={i * (barWidth + gap)} y={(height - h) / 2} width={barWidth} height={h} rx={barWidth / 2} fill={color} />;
      })}
    </svg>
  );
}
