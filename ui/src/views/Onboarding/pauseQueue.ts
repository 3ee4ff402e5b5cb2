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
