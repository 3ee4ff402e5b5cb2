// The main window's page.
import { lazy, StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { MainApp } from "./MainApp";
import { installBridge } from "./bridge";
import "./styles/main.css";
import "./components/chrome.css";

// The design lab is a view of its own that no page shows: named here, never loaded.
export const LaboratorioView = lazy(() => import("./views/LaboratorioView/LaboratorioView"));

installBridge();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <MainApp />
  </StrictMode>,
);
