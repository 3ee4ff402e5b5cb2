import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type HistoryItem, setInvoke } from "../../bindings";
import { useCopiedMark } from "../../components/useCopiedMark";
import { useHistorySearch } from "./useHistorySearch";
import { useLiveRow } from "./useLiveRow";

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2026-06-10T10:00:00Z") });
});
afterEach(() => {
  vi.useRealTimers();
  setInvoke(() => Promise.reject(new Error("no fake bridge installed")));
});

describe("useLiveRow", () => {
  const setup = (recording: boolean, transcript: unknown = null) =>
    renderHook(({ recording, transcript }) => useLiveRow(recording, transcript), {
      initialProps: { recording, transcript },
    });

  it("starts at the time of opening when a recording already runs", () => {
    const { result } = setup(true, { text: "viejo" });
    expect(result.current).toBe("2026-06-10T10:00:00.000Z");
  });

  it("lingers 1.5 s after the stop, and a restart within it keeps the start time", () => {
    const hook = setup(false);
    expect(hook.result.current).toBeNull();
    hook.rerender({ recording: true, transcript: null });
    const start = hook.result.current;
    expect(start).not.toBeNull();
    act(() => vi.advanceTimersByTime(5_000));
    hook.rerender({ recording: false, transcript: null });
    act(() => vi.advanceTimersByTime(1_000));
    hook.rerender({ recording: true, transcript: null });
    act(() => vi.advanceTimersByTime(1_000));
    expect(hook.result.current).toBe(start);
    hook.rerender({ recording: false, transcript: null });
    act(() => vi.advanceTimersByTime(1_499));
    expect(hook.result.current).toBe(start);
    act(() => vi.advanceTimersByTime(1));
    expect(hook.result.current).toBeNull();
  });

  it("ends at once when a new transcript arrives, and not when it goes back to none", () => {
    const uno = { text: "uno" };
    const hook = setup(true, uno);
    hook.rerender({ recording: false, transcript: uno });
    expect(hook.result.current).not.toBeNull();
    hook.rerender({ recording: false, transcript: { text: "dos" } });
    expect(hook.result.current).toBeNull();
    hook.rerender({ recording: true, transcript: null });
    expect(hook.result.current).not.toBeNull();
  });
});

describe("useCopiedMark", () => {
  it("moves the mark to a later copy, whose mark the earlier timer leaves alone", () => {
    const { result } = renderHook(() => useCopiedMark());
    act(() => result.current.mark("a"));
    act(() => vi.advanceTimersByTime(1_000));
    act(() => result.current.mark("b"));
    expect(result.current.copied).toBe("b");
    act(() => vi.advanceTimersByTime(600));
    expect(result.current.copied).toBe("b");
    act(() => vi.advanceTimersByTime(900));
    expect(result.current.copied).toBeNull();
  });
});

describe("useHistorySearch", () => {
  const page = (ids: string[]) => ({
    items: ids.map((id): HistoryItem => ({ id, created_at: "2026-06-10T09:00:00Z", text: id, status: "ok", provider: null, model: null, latency_ms: null })),
    next_before: null,
  });

  it("sends one search for the last text typed within 300 ms, and drops an answer after emptying", async () => {
    const asked: unknown[] = [];
    let answer!: (value: unknown) => void;
    setInvoke((cmd, args) => {
      asked.push([cmd, args]);
      return new Promise((resolve) => (answer = resolve));
    });
    const { result } = renderHook(() => useHistorySearch());
    act(() => result.current.change("factura"));
    act(() => vi.advanceTimersByTime(200));
    act(() => result.current.change(" facturas "));
    act(() => vi.advanceTimersByTime(299));
    expect(asked).toEqual([]);
    act(() => vi.advanceTimersByTime(1));
    expect(asked).toEqual([["history_list", { limit: 30, before: null, q: "facturas" }]]);
    expect(result.current.searching).toBe(true);
    act(() => result.current.change(""));
    expect(result.current.searching).toBe(false);
    await act(async () => answer(page(["tarde"])));
    expect(result.current.results).toBeNull();
  });

  it("keeps only the latest query's answer; a failure gives an empty list", async () => {
    const answers: Record<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }> = {};
    setInvoke((_cmd, args) => new Promise((resolve, reject) => (answers[args.q as string] = { resolve, reject })));
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = renderHook(() => useHistorySearch());
    act(() => result.current.change("uno"));
    act(() => vi.advanceTimersByTime(300));
    act(() => result.current.change("dos"));
    act(() => vi.advanceTimersByTime(300));
    await act(async () => answers.dos.resolve(page(["d"])));
    await act(async () => answers.uno.resolve(page(["u"])));
    expect(result.current.results?.map((i) => i.id)).toEqual(["d"]);
    act(() => result.current.change("tres"));
    act(() => vi.advanceTimersByTime(300));
    await act(async () => answers.tres.reject({ kind: "no_network", message: "x" }));
    expect(result.current.results).toEqual([]);
    expect(errors).toHaveBeenCalledWith("history search failed", { kind: "no_network", message: "x" });
    errors.mockRestore();
  });
});
