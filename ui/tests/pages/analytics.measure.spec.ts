// A measurement, not a check (run with VELNO_MEASURE=1): how long after history_stats answers
// the analytics view of the built main page commits what the answer chooses, and when the first
// frame after that commit runs. The built page, not the harness: the harness is built under the
// test runner's NODE_ENV and carries React's development build. A year of daily figures, as a
// long-standing account would have.
import { it } from "vitest";
import { openPage } from "../browser";
import { analyticsStats, day } from "./analyticsFixtures";
import { signedInShell } from "./historyFixtures";

const RUNS = 20;

function yearOfDays() {
  const out = [];
  const start = Date.UTC(2025, 3, 15);
  for (let i = 0; i < 366; i++) {
    const date = new Date(start + i * 86_400_000).toISOString().slice(0, 10);
    out.push(day(date, (i * 137) % 1200, 1 + (i % 7), 30_000 + i * 100));
  }
  return out;
}

type Case = { name: string; answer: unknown; drawn: string };

const CASES: Case[] = [
  // The same road with almost nothing to draw: what the answer's delivery and React cost alone.
  { name: "empty state (baseline)", answer: analyticsStats({ count: 0 }), drawn: ".analytics-view .empty-state" },
  { name: "five sections, a year of days", answer: analyticsStats({ words_per_day: yearOfDays() }), drawn: ".rhythm-bar" },
];

it.runIf(process.env.VELNO_MEASURE === "1").each(CASES)(
  "analytics, $name: data answer to first frame",
  async ({ name, answer, drawn }) => {
    const commitMs: number[] = [];
    const frameMs: number[] = [];
    for (let i = 0; i < RUNS; i++) {
      const { page, host, context } = await openPage("/index.html", {
        clock: false,
        host: {
          answers: {
            ...signedInShell,
            get_settings: { error: { kind: "io", message: "x" } },
            history_list: { value: { items: [], next_before: null } },
            list_recording_dates: { value: [] },
            history_stats: { held: true },
          },
        },
      });
      // The home view's figures ask first; the analytics view asks again when opened.
      await host.waitForCall("history_stats");
      await page.getByRole("button", { name: "Analíticas", exact: true }).click();
      await host.waitForCall("history_stats", 2);
      const result = await page.evaluate(
        ([value, selector]) =>
          new Promise<{ commit: number; frame: number }>((resolve) => {
            requestAnimationFrame(() => {
              // Released at the start of a frame, as an answer arriving mid-frame would be at worst.
              const start = performance.now();
              const observer = new MutationObserver(() => {
                if (document.querySelector(selector) === null) return;
                observer.disconnect();
                const commit = performance.now() - start;
                requestAnimationFrame(() => resolve({ commit, frame: performance.now() - start }));
              });
              observer.observe(document.getElementById("root")!, { subtree: true, childList: true });
              const fake = (window as any).__velnoFake;
              fake.release("history_stats", { value }); // the home view's, now unmounted
              fake.release("history_stats", { value });
            });
          }),
        [answer, drawn] as const,
      );
      commitMs.push(result.commit);
      frameMs.push(result.frame);
      await context.close();
    }
    const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
    console.log(
      `analytics, ${name}: committed ${median(commitMs).toFixed(1)} ms after the answer ` +
        `(median; max ${Math.max(...commitMs).toFixed(1)} ms), the first frame after the commit runs ` +
        `${median(frameMs).toFixed(1)} ms after the answer (median; max ${Math.max(...frameMs).toFixed(1)} ms), ${RUNS} runs`,
    );
  },
  180_000,
);
