import { afterEach, describe, expect, it, vi } from "vitest";
import { setInvoke } from "./bindings";
import { restoreSession } from "./session";

afterEach(() => {
  setInvoke(() => Promise.reject(new Error("no fake bridge installed")));
});

describe("restoreSession", () => {
  it("calls session_status once and hands back its answer", async () => {
    const info = { logged_in: true, email: "ana@example.es", needs_onboarding: false };
    const invoke = vi.fn(async () => info);
    setInvoke(invoke);
    await expect(restoreSession()).resolves.toEqual(info);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("session_status", {});
  });

  it("answers null instead of rejecting when the call fails", async () => {
    setInvoke(() => Promise.reject({ kind: "network", message: "x" }));
    await expect(restoreSession()).resolves.toBeNull();
  });
});
