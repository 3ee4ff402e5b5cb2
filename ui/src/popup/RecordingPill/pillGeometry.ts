// The pill's size from the configuration: the waveform, plus the indicator and the time.
import type { PopupConfig } from "./popupConfig";

export type PillGeometry = {
  width: number;
  height: number;
  radius: number;
  material: "solido";
};

const PADDING_X = 11;
const WAVEFORM_WIDTH = 66;
const GAP = 7;
const TIME_WIDTH = 28;

export function indicatorWidth(grabIndicador: unknown): number {
  return grabIndicador === "cardioide" ? 18 : grabIndicador === "punto" ? 6 : 0;
}

export function pillGeometry(config: Pick<PopupConfig, "grabIndicador" | "grabTiempo">): PillGeometry {
  let width = 2 * PADDING_X + WAVEFORM_WIDTH;
  // Any value other than "ninguno" reserves the gap, also one that draws no indicator.
  if (config.grabIndicador !== "ninguno") width += indicatorWidth(config.grabIndicador) + GAP;
  if (config.grabTiempo === true) width += GAP + TIME_WIDTH;
  return { width, height: 26, radius: 8, material: "solido" };
}

/** The look of each material, in the theme's custom properties. */
export const MATERIALS = {
  solido: { background: "var(--pop-surface)", border: "1px solid var(--pop-line)", boxShadow: "none" },
} as const;
