// The home's requests started with the page script: the view takes them over on its first mount,
// so each datum is asked for once, and never takes one begun before a sign-out.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { setInvoke } from "../../bindings";
import { clearSwrCache } from "../../services/useSwr";
import { HomeView } from "./HomeView";
import { startHomeRequests } from "./firstRequests";

let calls: string[] = [];
let answered = 0;

beforeEach(() => {
  calls = [];
  answered = 0;
  clearSwrCache();
  setInvoke(async (cmd) => {
    calls.push(cmd);
    switch (cmd) {
      case "history_list": {
        answered += 1;
        const text = answered === 1 ? "Dictado de la primera petición" : `Dictado de la petición ${answered}`;
        return { items: [{ id: `s${answered}`, created_at: "2026-03-02T09:00:00Z", text, status: "completed",
                           provider: null, model: null, latency_ms: null }], next_before: null };
      }
      case "list_recording_dates":
        return [];
      case "history_stats":
        return { count: 1, total_duration_ms: 4000, total_words: 3, avg_wpm: 45, current_streak_days: 1,
                 longest_streak_days: 1, time_saved_vs_typing_ms: 1000, words_per_day: [] };
      default:
        throw { kind: "unexpected", message: `no answer for ${cmd}` };
    }
  });
});
afterEach(() => cleanup());

const count = (cmd: string) => calls.filter((c) => c === cmd).length;
const home = () => render(<HomeView refreshKey={null} onNavigate={() => {}} />);

it("sends the home's requests before the view mounts, and the view takes them over", async () => {
  startHomeRequests();
  expect(calls.sort()).toEqual(["history_list", "history_stats", "list_recording_dates"]);
  home();
  expect(await screen.findByText("Dictado de la primera petición")).toBeTruthy();
  expect([count("history_list"), count("list_recording_dates"), count("history_stats")]).toEqual([1, 1, 1]);

  // Taken once: a later mount asks again.
  cleanup();
  home();
  expect(await screen.findByText("Dictado de la petición 2")).toBeTruthy();
  expect([count("history_list"), count("history_stats")]).toEqual([2, 2]);
});

it("does not take a request begun before the cache was emptied (a sign-out)", async () => {
  startHomeRequests();
  clearSwrCache();
  home();
  expect(await screen.findByText("Dictado de la petición 2")).toBeTruthy();
  expect(screen.queryByText("Dictado de la primera petición")).toBeNull();
  expect(count("history_list")).toBe(2);
});
