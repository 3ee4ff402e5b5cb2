// The pill's design configuration and its defaults. Only fajasMin, densidad, grabIndicador,
// grabTiempo and procEstilo change what the popup shows; the rest belongs to a design tool and is
// carried along untouched.

export type PopupConfig = {
  estado: unknown;
  variante: unknown;
  panelDiseno: unknown;
  cuadradas: unknown;
  tema: unknown;
  fajasMin: unknown;
  fajasCard: unknown;
  forma: unknown;
  densidad: unknown;
  idiomaModo: unknown;
  idiomaActual: unknown;
  grabIndicador: unknown;
  grabTiempo: unknown;
  procEstilo: unknown;
  [other: string]: unknown;
};

export const DEFAULT_POPUP_CONFIG: Readonly<PopupConfig> = Object.freeze({
  estado: "grabacion",
  variante: "minimalista",
  panelDiseno: "cuadradas",
  cuadradas: { tam: "auto", radio: "medio" },
  tema: "oscuro",
  fajasMin: "solidas",
  fajasCard: "halftone",
  forma: "circular",
  densidad: "media",
  idiomaModo: "siglas",
  idiomaActual: "es",
  grabIndicador: "ninguno",
  grabTiempo: false,
  procEstilo: "latido",
});

export type Density = "baja" | "media" | "alta";

/** Cells per side of the grid for a density; "media" for any unknown value. */
export function densityCells(densidad: unknown): number {
  return densidad === "baja" ? 4 : densidad === "alta" ? 8 : 6;
}

export type ProcessingStyle = "barra" | "lazo" | "latido";

export function processingStyle(procEstilo: unknown): ProcessingStyle {
  return procEstilo === "barra" || procEstilo === "lazo" ? procEstilo : "latido";
}
