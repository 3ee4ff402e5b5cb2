import { useEffect, useRef, useState } from "react";

const LINGER_MS = 1500;

/**
 * The start time of the live row: set when a recording starts, kept through a quick restart,
 * removed 1.5 s after the stop or at once when a new transcript arrives.
 */
export function useLiveRow(recording: boolean, lastTranscript: unknown): string | null {
  const [start, setStart] = useState<string | null>(() => (recording ? new Date().toISOString() : null));
  const removal = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancelRemoval = () => {
    if (removal.current !== null) clearTimeout(removal.current);
    removal.current = null;
  };
  useEffect(() => cancelRemoval, []);

  // Only a recording that starts sets the row: one that runs on after its row ended does not.
  const wasRecording = useRef(recording);
  useEffect(() => {
    const started = recording && !wasRecording.current;
    wasRecording.current = recording;
    if (recording) {
      cancelRemoval();
      if (started) setStart((current) => current ?? new Date().toISOString());
    } else if (start !== null && removal.current === null) {
      removal.current = setTimeout(() => {
        removal.current = null;
        setStart(null);
      }, LINGER_MS);
    }
  }, [recording, start]);

  const previous = useRef(lastTranscript);
  useEffect(() => {
    if (lastTranscript === previous.current) return;
    previous.current = lastTranscript;
    if (lastTranscript == null) return;
    cancelRemoval();
    setStart(null);
  }, [lastTranscript]);

  return start;
}
