// The popup's theme: the main window's stored choice, else the root's data-theme, else light.
import type { PopupThemeName } from "./popupThemes";

// The main window's key (services/storage names it too). Read here directly: importing the
// main page's storage module would share one more script file between the two pages.
export const THEME_KEY = "velno.theme";

export type ThemeSources = {
  /** The stored theme; null when absent or when the storage cannot be read. */
  stored(): string | null;
  prefersDark(): boolean;
  rootTheme(): string | null;
};

export const browserThemeSources: ThemeSources = {
  stored() {
    try {
      return window.localStorage.getItem(THEME_KEY);
    } catch {
      return null;
    }
  },
  prefersDark() {
    try {
      return window.matchMedia("(prefers-color-scheme: dark)").matches;
    } catch {
      return false;
    }
  },
  rootTheme() {
    return document.documentElement.getAttribute("data-theme");
  },
};

export function readPopupTheme(sources: ThemeSources = browserThemeSources): PopupThemeName {
  const stored = sources.stored();
  if (stored === "dark") return "oscuro";
  if (stored === "light") return "claro";
  if (stored === "system") return sources.prefersDark() ? "oscuro" : "claro";
  const root = sources.rootTheme();
  if (root === "dark") return "oscuro";
  if (root === "light") return "claro";
  return "claro";
}
