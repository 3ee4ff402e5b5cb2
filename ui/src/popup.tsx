// The popup window's page (a placeholder until the recording pill arrives).
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installBridge } from "./bridge";
import { VersionLine } from "./components/VersionLine";
import "./placeholder.css";

installBridge();

createRoot(document.getElementById("popup-root")!).render(
  <StrictMode>
    <main className="placeholder">
      <VersionLine />
    </main>
  </StrictMode>,
);
