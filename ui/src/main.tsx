// The main window's page (a placeholder until its views arrive).
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installBridge } from "./bridge";
import { VersionLine } from "./components/VersionLine";
import "./placeholder.css";

installBridge();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <main className="placeholder">
      <h1>Velno</h1>
      <VersionLine />
    </main>
  </StrictMode>,
);
