import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearSwrCache, swrCache } from "../../services/useSwr";
import { useListPattern } from "./useListPattern";

type Item = { id: string };
const KEY = "personalizacion:prueba";
const NO_NETWORK = { kind: "no_network", message: "sin red" };

beforeEach(() => clearSwrCache());
afterEach(() => vi.restoreAllMocks());

function setup(fetch: () => Promise<Item[]>) {
  return renderHook(() => useListPattern<Item, { name: string }>(KEY, fetch));
}

describe("useListPattern", () => {
  it("removes at once and writes the cache; a failure alerts and fetches again", async () => {
    const fetch = vi.fn(() => Promise.resolve([{ id: "a" }, { id: "b" }]));
    const { result } = setup(fetch);
    await waitFor(() => expect(result.current.data).toHaveLength(2));
    let fail!: (reason: unknown) => void;
    let removal!: Promise<void>;
    act(() => {
      removal = result.current.remove("a", () => new Promise((_, reject) => (fail = reject)));
    });
    expect(result.current.data).toEqual([{ id: "b" }]);
    expect(swrCache.get(KEY)).toEqual([{ id: "b" }]);
    await act(async () => {
      fail(NO_NETWORK);
      await removal;
    });
    expect(result.current.alert).toBe("Sin conexión con el servidor. Comprueba tu red.");
    await waitFor(() => expect(result.current.data).toHaveLength(2));
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it("clears the alert when a new removal starts, and a success fetches nothing", async () => {
    const fetch = vi.fn(() => Promise.resolve([{ id: "a" }, { id: "b" }]));
    const { result } = setup(fetch);
    await waitFor(() => expect(result.current.data).toHaveLength(2));
    act(() => result.current.setFailure(NO_NETWORK));
    expect(result.current.alert).not.toBeNull();
    await act(() => result.current.remove("a", () => Promise.resolve(null)));
    expect(result.current.alert).toBeNull();
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it("shows the load error only while there is no data", async () => {
    const { result } = setup(() => Promise.reject(NO_NETWORK));
    await waitFor(() => expect(result.current.alert).toBe("Sin conexión con el servidor. Comprueba tu red."));
    swrCache.set(KEY, [{ id: "x" }]);
    const cached = setup(() => Promise.reject(NO_NETWORK));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await waitFor(() => expect(cached.result.current.loading).toBe(false));
    expect(cached.result.current.alert).toBeNull();
  });

  it("closes only the editor that saved, then fetches again; a failure leaves it open", async () => {
    const fetch = vi.fn(() => Promise.resolve([]));
    const { result } = setup(fetch);
    await waitFor(() => expect(result.current.data).toEqual([]));
    const first = { name: "primero" };
    const second = { name: "segundo" };
    act(() => result.current.openEditor(first));
    await expect(act(() => result.current.saveFrom(first, () => Promise.reject(NO_NETWORK)))).rejects.toEqual(NO_NETWORK);
    expect(result.current.editor).toBe(first);
    expect(fetch).toHaveBeenCalledTimes(1);
    // Closed during a slow save, and another editor opened: the late success leaves that one open.
    let finish!: () => void;
    let save!: Promise<void>;
    act(() => {
      save = result.current.saveFrom(first, () => new Promise<void>((resolve) => (finish = resolve)));
    });
    act(() => result.current.closeEditor());
    act(() => result.current.openEditor(second));
    await act(async () => {
      finish();
      await save;
    });
    expect(result.current.editor).toBe(second);
    await waitFor(() => expect(fetch).toHaveBeenCalledTimes(2));
  });
});

describe("useListPattern with removals at the same time", () => {
  it("reads again when a removal succeeds after another one's failure read the list", async () => {
    let stored = [{ id: "a" }, { id: "b" }, { id: "c" }];
    const fetch = vi.fn(() => Promise.resolve(stored));
    const { result } = setup(fetch);
    await waitFor(() => expect(result.current.data).toHaveLength(3));
    let finishA!: () => void;
    let failB!: (reason: unknown) => void;
    let removeA!: Promise<void>;
    let removeB!: Promise<void>;
    act(() => {
      removeA = result.current.remove("a", () => new Promise<void>((resolve) => (finishA = resolve)));
      removeB = result.current.remove("b", () => new Promise<void>((_, reject) => (failB = reject)));
    });
    expect(result.current.data).toEqual([{ id: "c" }]);
    // B's refusal reads the list while A's removal has not reached the service yet.
    await act(async () => {
      failB(NO_NETWORK);
      await removeB;
    });
    await waitFor(() => expect(result.current.data).toEqual([{ id: "a" }, { id: "b" }, { id: "c" }]));
    // A's removal lands: the list is read once more and A is gone for good.
    stored = [{ id: "b" }, { id: "c" }];
    await act(async () => {
      finishA();
      await removeA;
    });
    await waitFor(() => expect(result.current.data).toEqual([{ id: "b" }, { id: "c" }]));
    expect(fetch).toHaveBeenCalledTimes(3);
  });
});
