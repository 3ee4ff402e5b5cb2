// The main window's page (a placeholder until its shell and views arrive).
import { lazy, StrictMode, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { getSettings } from "./bindings";
import { installBridge } from "./bridge";
import { VersionLine } from "./components/VersionLine";
import { hideSplash } from "./services/splash";
import { restoreSession } from "./session";
import "./styles/main.css";
import "./placeholder.css";

// The design lab is a view of its own that no page shows: named here, never loaded.
export const LaboratorioView = lazy(() => import("./views/LaboratorioView/LaboratorioView"));

/** The longest the splash stays when get_settings never answers. */
const SPLASH_LIMIT_MS = 4000;

function Placeholder() {
  // As the shell's start-up does: the splash goes once get_settings has answered, either way,
  // or after 4 s at the latest.
  useEffect(() => {
    const timer = setTimeout(hideSplash, SPLASH_LIMIT_MS);
    getSettings().then(hideSplash, (error: unknown) => {
      console.error("get_settings failed", error);
      hideSplash();
    });
    return () => clearTimeout(timer);
  }, []);
  return (
    <main className="placeholder">
      <h1>Velno</h1>
      <VersionLine />
    </main>
  );
}

installBridge();
// As the real main page does: the stored sign-in becomes the session as soon as the page loads.
void restoreSession();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Placeholder />
  </StrictMode>,
);
