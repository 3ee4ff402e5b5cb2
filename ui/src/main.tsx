// The main window's page (a placeholder until its shell and views arrive).
import { lazy, StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installBridge } from "./bridge";
import { VersionLine } from "./components/VersionLine";
import { restoreSession } from "./session";
import "./styles/main.css";
import "./placeholder.css";

// The design lab is a view of its own that no page shows: named here, never loaded.
export const LaboratorioView = lazy(() => import("./views/LaboratorioView/LaboratorioView"));

installBridge();
// As the real main page does: the stored sign-in becomes the session as soon as the page loads.
void restoreSession();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <main className="placeholder">
      <h1>Velno</h1>
      <VersionLine />
    </main>
  </StrictMode>,
);
