import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { usePointerAwayAfterHide } from "./windowChrome";

function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("usePointerAwayAfterHide", () => {
  afterEach(() => setVisibility("visible"));

  const move = (x: number, y: number) =>
    act(() => {
      window.dispatchEvent(new MouseEvent("mousemove", { clientX: x, clientY: y }));
    });

  it("holds from the hide until the pointer next moves over the page, not only until the show", () => {
    renderHook(() => usePointerAwayAfterHide()).unmount();
    move(956, 17);
    // Mounted after the pointer's last move, as when the screen changes under the title bar.
    const { result } = renderHook(() => usePointerAwayAfterHide());
    expect(result.current).toBe(false);
    act(() => setVisibility("hidden"));
    expect(result.current).toBe(true);
    move(956, 17); // the web view repeating the last position is no move
    act(() => setVisibility("visible"));
    move(956, 17);
    expect(result.current).toBe(true);
    move(955, 17);
    expect(result.current).toBe(false);
  });

  it("ends at the first move elsewhere", () => {
    const { result } = renderHook(() => usePointerAwayAfterHide());
    act(() => setVisibility("hidden"));
    expect(result.current).toBe(true);
    move(10, 10);
    expect(result.current).toBe(false);
  });
});
