// Applies the settings' theme to the document once the settings are read; the pre-paint script
// in index.html made the first guess from the same stored value.
import { useEffect } from "react";
import type { Theme } from "../bindings";
import { STORAGE_KEYS, writeStored } from "./storage";

const DARK_QUERY = "(prefers-color-scheme: dark)";

/** Stores `theme` and sets `data-theme`; "system" follows the system's preference while it lasts. */
export function useTheme(theme: Theme | null | undefined): void {
  useEffect(() => {
    if (!theme) return;
    writeStored(STORAGE_KEYS.theme, theme);
    const root = document.documentElement;
    if (theme === "light" || theme === "dark") {
      root.setAttribute("data-theme", theme);
      return;
    }
    const query = typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
    const apply = () => root.setAttribute("data-theme", query?.matches ? "dark" : "light");
    apply();
    query?.addEventListener("change", apply);
    return () => query?.removeEventListener("change", apply);
  }, [theme]);
}
