// The popup window's page (a placeholder until the recording pill's page arrives): the pill at
// rest, closed.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installBridge } from "./bridge";
import { Waveform } from "./components/Waveform";
import { PillContainer } from "./popup/RecordingPill/PillContainer";
import "./popup/popup.css";

installBridge();

createRoot(document.getElementById("popup-root")!).render(
  <StrictMode>
    <main className="placeholder">
      <PillContainer geometry={{ width: 88, height: 26, radius: 8 }} clip="closed">
        <Waveform width={66} height={13} count={14} />
      </PillContainer>
    </main>
  </StrictMode>,
);
