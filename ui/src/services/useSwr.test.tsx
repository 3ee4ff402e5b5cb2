import { act, render, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearSwrCache, swrCache, useSwr, type SwrResult } from "./useSwr";

type Deferred<T> = { promise: Promise<T>; resolve(value: T): void; reject(reason: unknown): void };
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A fetch whose calls the test answers one by one, in any order. */
function scriptedFetch<T>() {
  const calls: Deferred<T>[] = [];
  const fetch = vi.fn(() => {
    const call = deferred<T>();
    calls.push(call);
    return call.promise;
  });
  return { fetch, calls };
}

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  clearSwrCache();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("loading delay", () => {
  it.each([
    ["an answer within 150 ms never shows loading", 149, [false]],
    ["a slower answer shows loading from 150 ms until it arrives", 150, [false, true, false]],
  ])("%s", async (_name, answerAfterMs, wantLoadingSeen) => {
    const { fetch, calls } = scriptedFetch<string[]>();
    const seen: boolean[] = [];
    const { result } = renderHook(() => {
      const swr = useSwr("k", fetch);
      if (seen.at(-1) !== swr.loading) seen.push(swr.loading);
      return swr;
    });
    await settle(answerAfterMs);
    calls[0]!.resolve(["a"]);
    await settle();
    expect(result.current.data).toEqual(["a"]);
    expect(result.current.loading).toBe(false);
    expect(seen).toEqual(wantLoadingSeen);
  });

  it("a hook with cached data never shows loading, however slow the revalidation", async () => {
    swrCache.set("k", ["cached"]);
    const { fetch, calls } = scriptedFetch<string[]>();
    const { result } = renderHook(() => useSwr("k", fetch));
    expect(result.current.data).toEqual(["cached"]);
    await settle(5000);
    expect(result.current.loading).toBe(false);
    calls[0]!.resolve(["fresh"]);
    await settle();
    expect(result.current.data).toEqual(["fresh"]);
    expect(swrCache.get("k")).toEqual(["fresh"]);
  });
});

describe("answers", () => {
  it("an answer with the same JSON as the data renders nothing and keeps the data object", async () => {
    const cachedValue = { items: [1, 2] };
    swrCache.set("k", cachedValue);
    const { fetch, calls } = scriptedFetch<{ items: number[] }>();
    let renders = 0;
    let last: SwrResult<{ items: number[] }> | undefined;
    function Probe() {
      renders += 1;
      last = useSwr("k", fetch);
      return null;
    }
    render(<Probe />);
    await settle();
    const rendersBefore = renders;
    calls[0]!.resolve({ items: [1, 2] });
    await settle();
    expect(renders).toBe(rendersBefore);
    expect(last!.data).toBe(cachedValue);
    expect(swrCache.get("k")).toBe(cachedValue);
  });

  it("only the latest generation's answer counts", async () => {
    const { fetch, calls } = scriptedFetch<string>();
    const { result, rerender } = renderHook(({ refreshKey }) => useSwr("k", fetch, { refreshKey }), {
      initialProps: { refreshKey: 1 },
    });
    rerender({ refreshKey: 2 });
    expect(fetch).toHaveBeenCalledTimes(2);
    calls[1]!.resolve("new");
    await settle();
    calls[0]!.resolve("old");
    await settle();
    expect(result.current.data).toBe("new");
    expect(swrCache.get("k")).toBe("new");
  });

  it("refetch starts a new generation", async () => {
    const { fetch, calls } = scriptedFetch<string>();
    const { result } = renderHook(() => useSwr("k", fetch));
    act(() => result.current.refetch());
    expect(fetch).toHaveBeenCalledTimes(2);
    calls[0]!.resolve("first");
    calls[1]!.resolve("second");
    await settle();
    expect(result.current.data).toBe("second");
  });

  it("a new fetch function alone does not refetch", async () => {
    const fetch = vi.fn(async () => "x");
    const { rerender } = renderHook(({ f }) => useSwr("k", f), { initialProps: { f: fetch } });
    rerender({ f: vi.fn(async () => "y") });
    await settle();
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it("the cache is written when the answer arrives after unmount", async () => {
    const { fetch, calls } = scriptedFetch<string>();
    const { unmount } = renderHook(() => useSwr("k", fetch));
    unmount();
    calls[0]!.resolve("late");
    await settle();
    expect(swrCache.get("k")).toBe("late");
  });

  it("a new key starts from its own cache entry", async () => {
    swrCache.set("a", "A");
    swrCache.set("b", "B");
    const fetch = () => new Promise<string>(() => {});
    const { result, rerender } = renderHook(({ key }) => useSwr(key, fetch), { initialProps: { key: "a" } });
    expect(result.current.data).toBe("A");
    rerender({ key: "b" });
    expect(result.current.data).toBe("B");
    rerender({ key: "c" });
    expect(result.current.data).toBeUndefined();
  });
});

describe("failures", () => {
  it.each([
    ["without data the error is the failure's label", undefined, { kind: "no_network", message: "x" }, undefined, "Sin conexión con el servidor. Comprueba tu red.", false],
    ["without data a plain text is its own label", undefined, "boom", undefined, "boom", false],
    ["with data the data stays and no error shows", "stale", { kind: "no_network", message: "x" }, "stale", null, true],
  ])("%s", async (_name, cachedValue, failure, wantData, wantError, wantWarning) => {
    if (cachedValue !== undefined) swrCache.set("k", cachedValue);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { fetch, calls } = scriptedFetch<string>();
    const { result } = renderHook(() => useSwr("k", fetch));
    await settle(200);
    calls[0]!.reject(failure);
    await settle();
    expect(result.current.data).toBe(wantData);
    expect(result.current.error).toBe(wantError);
    expect(result.current.loading).toBe(false);
    expect(warn.mock.calls.some((c) => c[0] === "swr(k): la revalidación falló, se conserva la caché")).toBe(wantWarning);
  });

  it("a fetch that throws at once counts as a failure", async () => {
    const { result } = renderHook(() =>
      useSwr("k", () => {
        throw { kind: "io", message: "x" };
      }),
    );
    await settle();
    expect(result.current.error).toBe("Error de entrada/salida en disco.");
  });

  it("a later answer clears the error", async () => {
    const { fetch, calls } = scriptedFetch<string>();
    const { result } = renderHook(() => useSwr("k", fetch));
    calls[0]!.reject("boom");
    await settle();
    expect(result.current.error).toBe("boom");
    act(() => result.current.refetch());
    calls[1]!.resolve("ok");
    await settle();
    expect(result.current).toMatchObject({ data: "ok", error: null });
  });
});

describe("mutate", () => {
  it.each([
    ["a value", (_current: string[] | undefined) => ["b"] as string[] | ((c: string[] | undefined) => string[])],
    ["an updater", (_current: string[] | undefined) => (current: string[] | undefined) => (current ?? []).filter((x) => x !== "a")],
  ])("with %s sets the data and the cache", async (_name, makeUpdate) => {
    swrCache.set("k", ["a", "b"]);
    const { result } = renderHook(() => useSwr<string[]>("k", async () => ["a", "b"]));
    await settle();
    act(() => result.current.mutate(makeUpdate(result.current.data)));
    expect(result.current.data).toEqual(["b"]);
    expect(swrCache.get("k")).toEqual(["b"]);
  });

  it("drops a revalidation begun before it, so a removed row does not come back", async () => {
    swrCache.set("k", ["a", "b"]);
    const { fetch, calls } = scriptedFetch<string[]>();
    const { result } = renderHook(() => useSwr("k", fetch));
    act(() => result.current.mutate((rows) => (rows ?? []).filter((r) => r !== "a")));
    calls[0]!.resolve(["a", "b"]);
    await settle();
    expect(result.current.data).toEqual(["b"]);
    expect(swrCache.get("k")).toEqual(["b"]);
  });

  it("ends a pending loading state, since the dropped answer would never end it", async () => {
    const { fetch } = scriptedFetch<string>();
    const { result } = renderHook(() => useSwr("k", fetch));
    await settle(200);
    expect(result.current.loading).toBe(true);
    act(() => result.current.mutate("local"));
    await settle(500);
    expect(result.current).toMatchObject({ data: "local", loading: false });
  });
});

describe("clearSwrCache", () => {
  it("empties the cache while mounted hooks keep their data", async () => {
    const { result } = renderHook(() => useSwr("k", async () => "mine"));
    await settle();
    clearSwrCache();
    expect(swrCache.size).toBe(0);
    expect(result.current.data).toBe("mine");
  });

  it.each([
    ["after unmount", true],
    ["while mounted", false],
  ])("an answer to a request begun before the clear is not cached (%s)", async (_name, unmountFirst) => {
    const { fetch, calls } = scriptedFetch<string>();
    const { unmount } = renderHook(() => useSwr("k", fetch));
    if (unmountFirst) unmount();
    clearSwrCache();
    calls[0]!.resolve("previous account");
    await settle();
    expect(swrCache.has("k")).toBe(false);
  });

  it("a request begun after the clear is cached again", async () => {
    const { fetch, calls } = scriptedFetch<string>();
    clearSwrCache();
    renderHook(() => useSwr("k", fetch));
    calls[0]!.resolve("next account");
    await settle();
    expect(swrCache.get("k")).toBe("next account");
  });
});
