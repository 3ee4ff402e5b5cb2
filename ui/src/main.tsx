// The main window's page (a placeholder until its views arrive).
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installBridge } from "./bridge";
import { VersionLine } from "./components/VersionLine";
import "./placeholder.css";
import { restoreSession } from "./session";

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
