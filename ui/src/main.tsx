// The main window's page.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { MainApp } from "./MainApp";
import { installBridge } from "./bridge";
import "./components/chrome.css";

installBridge();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <MainApp />
  </StrictMode>,
);
