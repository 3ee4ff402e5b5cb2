import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { checkOnce, startVersionGate } from "./versionGate";

beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

describe("version gate schedule", () => {
  it("calls at once, then every 60 s, until stopped", async () => {
    const at: number[] = [];
    const stop = startVersionGate(async () => void at.push(Date.now()), () => {});
    expect(at).toEqual([0]);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(at).toEqual([0]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(at).toEqual([0, 60_000, 120_000, 180_000]);
    stop();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(at).toEqual([0, 60_000, 120_000, 180_000]);
  });

  it("does not wait for a slow call before the next", async () => {
    let started = 0;
    const stop = startVersionGate(() => {
      started++;
      return new Promise(() => {});
    }, () => {});
    await vi.advanceTimersByTimeAsync(120_000);
    expect(started).toBe(3);
    stop();
  });

  it("hands every failure over and ignores answers", async () => {
    const failures: unknown[] = [];
    let n = 0;
    const stop = startVersionGate(
      () => (++n % 2 === 0 ? Promise.reject({ kind: "upgrade_required", message: "426" }) : Promise.resolve({ items: [] })),
      (e) => failures.push(e),
    );
    await vi.advanceTimersByTimeAsync(180_000);
    expect(failures).toEqual([
      { kind: "upgrade_required", message: "426" },
      { kind: "upgrade_required", message: "426" },
    ]);
    stop();
  });

  it("a single check runs once and leaves no timer", async () => {
    let calls = 0;
    checkOnce(async () => void calls++, () => {});
    await vi.advanceTimersByTimeAsync(600_000);
    expect(calls).toBe(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});
