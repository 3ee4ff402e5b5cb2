// Every pause and resume of the global shortcuts that the onboarding sends goes through one
// queue: each call leaves only after the previous one answered. Two such calls in flight are not
// ordered by anything, so a restore sent before a resume could otherwise land last and leave the
// shortcuts paused.
import type { AppErrorPayload } from "../../bindings";
import { ipcCommands, type Result } from "../../services/ipcCommands";

export type PauseOutcome = Result<boolean, AppErrorPayload | unknown>;

let tail: Promise<unknown> = Promise.resolve();

/** Sends set_hotkey_paused {paused} once every earlier queued call has answered. */
export function queueHotkeyPaused(paused: boolean): Promise<PauseOutcome> {
  const sent = tail.then(async (): Promise<PauseOutcome> => {
    try {
      return await ipcCommands.setHotkeyPaused(paused);
    } catch (failure) {
      return { status: "error", error: failure };
    }
  });
  tail = sent;
  return sent;
}

// The chord step pauses the global shortcuts so that its practice presses reach the page instead
// of starting a dictation: the chord still answers there, so that pause is not the person's. While
// the step holds it, the pause controls show the person's own state, which the step restores when
// it ends; a toggle meanwhile changes what it restores. The hold lasts until the restore answered.
type HoldListener = (shown: boolean | null, settled?: boolean) => void;

let hold: { restore: boolean } | null = null;
const holdListeners = new Set<HoldListener>();

function notifyHold(settled?: boolean) {
  const shown = hold ? hold.restore : null;
  for (const listener of holdListeners) listener(shown, settled);
}

/** The person's pause state while the chord step holds the shortcuts, else null. */
export function heldPause(): boolean | null {
  return hold ? hold.restore : null;
}

/**
 * Follows the hold: `shown` is the person's state (null when nothing holds); `settled` is the
 * state the shortcuts took when a hold ended with its restore answered.
 */
export function onHeldPause(listener: HoldListener): () => void {
  holdListeners.add(listener);
  return () => holdListeners.delete(listener);
}

/** Pauses the shortcuts for the practice; `restore` is the state the person had chosen. */
export function holdPauseForPractice(restore: boolean): Promise<PauseOutcome> {
  hold = { restore };
  notifyHold();
  return queueHotkeyPaused(true);
}

/** The person's toggle while held: what the step will restore. */
export function setHeldPause(paused: boolean): void {
  if (!hold) return;
  hold.restore = paused;
  notifyHold();
}

/** Ends the hold by sending the person's state (`fallback` when no hold began). */
export function releasePracticeHold(fallback: boolean): Promise<PauseOutcome> {
  const ending = hold;
  const sent = queueHotkeyPaused(ending ? ending.restore : fallback);
  if (ending) {
    void sent.then((outcome) => {
      if (hold !== ending) return;
      hold = null;
      notifyHold(outcome.status === "ok" && typeof outcome.data === "boolean" ? outcome.data : undefined);
    });
  }
  return sent;
}
