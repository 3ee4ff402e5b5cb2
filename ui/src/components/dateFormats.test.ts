// The page's date formats are built when first used, not as the page loads: a page that loads
// every view's modules builds none until a date is shown, and then only the one it shows, once.
import { afterEach, beforeEach, expect, it, vi } from "vitest";

const Original = Intl.DateTimeFormat;
let built: unknown[][] = [];

beforeEach(() => {
  built = [];
  vi.resetModules();
  // Counts constructions; calls with `new` and without alike.
  const Counting = function (this: unknown, ...args: unknown[]) {
    built.push(args);
    return new Original(...(args as ConstructorParameters<typeof Original>));
  };
  Counting.prototype = Original.prototype;
  Object.assign(Counting, { supportedLocalesOf: Original.supportedLocalesOf });
  Intl.DateTimeFormat = Counting as unknown as typeof Intl.DateTimeFormat;
});

afterEach(() => {
  Intl.DateTimeFormat = Original;
});

const NOW = new Date(2026, 4, 15, 12, 0);

it.each([
  {
    name: "the inbox's time label",
    load: () => import("./formats"),
    use: (m: typeof import("./formats")) => m.timeLabel(new Date(2026, 4, 15, 9, 5).toISOString(), NOW),
  },
  {
    name: "the analytics view's day label",
    load: () => import("../views/Analiticas/dates"),
    use: (m: typeof import("../views/Analiticas/dates")) => m.dayLabel("2026-05-02", NOW),
  },
  {
    name: "the history view's day group",
    load: () => import("../views/History/rows"),
    use: (m: typeof import("../views/History/rows")) => m.groupByRecency(new Date(2026, 3, 2, 10).toISOString(), NOW).label,
  },
  {
    name: "the notes' date line",
    load: () => import("../views/Comentarios/noteDate"),
    use: (m: typeof import("../views/Comentarios/noteDate")) => m.noteDateLine("2026-05-05T09:05:00+02:00"),
  },
] as { name: string; load: () => Promise<unknown>; use: (m: never) => string }[])(
  "$name: no format is built as its module loads, one at its first use",
  async ({ load, use }) => {
    const module = await load();
    expect(built).toEqual([]);
    const first = use(module as never);
    const second = use(module as never);
    expect(first).not.toBe("");
    expect(second).toBe(first);
    expect(built).toHaveLength(1);
  },
);
