// The main window's page.
import { lazy, StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { MainApp } from "./MainApp";
import { installBridge } from "./bridge";
import { SPLASH_ID } from "./services/splash";
import { startHomeRequests } from "./views/Home/firstRequests";
import "./styles/main.css";
import "./components/chrome.css";

// The design lab is a view of its own that no page shows: named here, never loaded.
export const LaboratorioView = lazy(() => import("./views/LaboratorioView/LaboratorioView"));

installBridge();
// The first screen's data is asked for now, while the splash is drawn: the home view takes these
// requests over when it mounts.
startHomeRequests();

function mount(): void {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <MainApp />
    </StrictMode>,
  );
}

/**
 * Runs `start` once the splash has been drawn in a frame: rendering the first screen takes the
 * page's thread for a while, and started before that frame it keeps the window blank. A hidden
 * page draws no frames, so there it starts at once. The first frame is seen by a resize observer
 * (delivered while a frame is being made, and not driven by the page's timers), then a task later
 * that frame has been painted. A second at most: a window that is shown but never drawn still
 * gets its page.
 */
function afterSplashFrame(start: () => void): void {
  const splash = document.getElementById(SPLASH_ID);
  let started = false;
  let observer: ResizeObserver | undefined;
  let fallback: ReturnType<typeof setTimeout> | undefined;
  const startOnce = () => {
    if (started) return;
    started = true;
    observer?.disconnect();
    clearTimeout(fallback);
    document.removeEventListener("visibilitychange", onVisibility);
    start();
  };
  const onVisibility = () => {
    if (document.visibilityState === "hidden") startOnce();
  };
  if (splash === null || document.visibilityState === "hidden" || typeof ResizeObserver === "undefined") {
    startOnce();
    return;
  }
  document.addEventListener("visibilitychange", onVisibility);
  observer = new ResizeObserver(() => {
    observer?.disconnect();
    const channel = new MessageChannel();
    channel.port1.onmessage = startOnce;
    channel.port2.postMessage(null);
  });
  observer.observe(splash);
  // Never wait on a frame that does not come (a window that is shown but not drawn).
  fallback = setTimeout(startOnce, 1000);
}

afterSplashFrame(mount);
