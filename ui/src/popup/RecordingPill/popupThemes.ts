// The popup's two colour sets, exposed by the root view as custom properties.
export type PopupThemeName = "claro" | "oscuro";

type Colours = Record<
  | "--pop-canvas"
  | "--pop-surface"
  | "--pop-panel"
  | "--pop-hole"
  | "--pop-hole-shadow"
  | "--pop-hole-light"
  | "--pop-ink"
  | "--pop-line"
  | "--pop-accent"
  | "--pop-accent2"
  | "--pop-critical",
  string
>;

export const popupThemes: Readonly<Record<PopupThemeName, Readonly<Colours>>> = {
  claro: {
    "--pop-canvas": "oklch(0.93 0.008 95)",
    "--pop-surface": "oklch(0.986 0.006 95)",
    "--pop-panel": "oklch(0.945 0.01 95)",
    "--pop-hole": "oklch(0.9 0.012 95)",
    "--pop-hole-shadow": "oklch(0.82 0.014 95)",
    "--pop-hole-light": "oklch(0.995 0.004 95)",
    "--pop-ink": "oklch(0.3 0.018 110)",
    "--pop-line": "oklch(0.885 0.012 95)",
    "--pop-accent": "oklch(0.5 0.072 128)",
    "--pop-accent2": "oklch(0.555 0.105 48)",
    "--pop-critical": "oklch(0.55 0.18 28)",
  },
  oscuro: {
    "--pop-canvas": "oklch(0.16 0.006 150)",
    "--pop-surface": "oklch(0.225 0.008 150)",
    "--pop-panel": "oklch(0.185 0.007 150)",
    "--pop-hole": "oklch(0.135 0.006 150)",
    "--pop-hole-shadow": "oklch(0.1 0.004 150)",
    "--pop-hole-light": "oklch(0.46 0.014 150)",
    "--pop-ink": "oklch(0.93 0.009 110)",
    "--pop-line": "oklch(0.31 0.01 150)",
    "--pop-accent": "oklch(0.72 0.09 128)",
    "--pop-accent2": "oklch(0.7 0.12 50)",
    "--pop-critical": "oklch(0.66 0.19 30)",
  },
};
