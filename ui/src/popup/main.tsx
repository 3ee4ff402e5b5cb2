// The popup window's page: the recording pill, the processing view and the notices.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installBridge } from "../bridge";
import { BubbleView } from "./BubbleView";

installBridge();

createRoot(document.getElementById("popup-root")!).render(
  <StrictMode>
    <BubbleView />
  </StrictMode>,
);
