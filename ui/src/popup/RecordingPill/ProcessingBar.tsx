// The "barra" processing view: a running fill in a thin track.
export function ProcessingBar() {
  return (
    <div
      className="proc-bar-track"
      aria-hidden="true"
      style={{
        width: 56,
        height: 4,
        borderRadius: 9999,
        overflow: "hidden",
        background: "color-mix(in oklch, var(--pop-ink) 14%, transparent)",
      }}
    >
      <div
        className="proc-bar-fill"
        style={{
          height: "100%",
          borderRadius: 9999,
          background: "var(--pop-accent2)",
          animation: "proc-bar 1.7s ease-in-out infinite",
        }}
      />
    </div>
  );
}
