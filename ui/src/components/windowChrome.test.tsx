import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { usePointerAwayAfterHide } from "./windowChrome";

function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("usePointerAwayAfterHide", () => {
  afterEach(() => setVisibility("visible"));

  it("holds from the hide until the pointer next moves over the page, not only until the show", () => {
    const { result } = renderHook(() => usePointerAwayAfterHide());
    expect(result.current).toBe(false);
    act(() => setVisibility("hidden"));
    expect(result.current).toBe(true);
    act(() => setVisibility("visible"));
    expect(result.current).toBe(true);
    act(() => {
      window.dispatchEvent(new MouseEvent("mousemove"));
    });
    expect(result.current).toBe(false);
  });
});
