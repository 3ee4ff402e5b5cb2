import { afterEach, describe, expect, it } from "vitest";
import { setInvoke } from "../../bindings";
import { queueHotkeyPaused } from "./pauseQueue";

type Pending = { paused: boolean; settle: (outcome: "ok" | "error" | "throw") => void };

/** A fake bridge that holds every set_hotkey_paused until the test settles it. */
function holdingBridge() {
  const pending: Pending[] = [];
  setInvoke((cmd, args) => {
    if (cmd !== "set_hotkey_paused") return Promise.reject(new Error(`unexpected ${cmd}`));
    const paused = (args as { paused: boolean }).paused;
    return new Promise((resolve, reject) =>
      pending.push({
        paused,
        settle: (outcome) => {
          if (outcome === "ok") resolve(paused);
          else if (outcome === "error") reject({ kind: "config", message: "refused" });
          else reject(new Error("host gone"));
        },
      }),
    );
  });
  return pending;
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => setInvoke(() => Promise.reject(new Error("no fake bridge installed"))));

describe("queueHotkeyPaused", () => {
  it("sends each call only after the previous one answered, whatever that answer was", async () => {
    const pending = holdingBridge();
    const outcomes = [queueHotkeyPaused(true), queueHotkeyPaused(false), queueHotkeyPaused(true)];
    await flush();
    expect(pending.map((p) => p.paused)).toEqual([true]);
    pending[0].settle("error");
    await flush();
    expect(pending.map((p) => p.paused)).toEqual([true, false]);
    pending[1].settle("throw");
    await flush();
    expect(pending.map((p) => p.paused)).toEqual([true, false, true]);
    pending[2].settle("ok");
    expect(await Promise.all(outcomes)).toEqual([
      { status: "error", error: { kind: "config", message: "refused" } },
      { status: "error", error: new Error("host gone") },
      { status: "ok", data: true },
    ]);
  });

  it("keeps going after the queue drained", async () => {
    const pending = holdingBridge();
    const first = queueHotkeyPaused(false);
    await flush();
    pending[0].settle("ok");
    await first;
    const second = queueHotkeyPaused(true);
    await flush();
    expect(pending.map((p) => p.paused)).toEqual([false, true]);
    pending[1].settle("ok");
    expect(await second).toEqual({ status: "ok", data: true });
  });
});
