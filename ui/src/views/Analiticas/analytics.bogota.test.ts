import { expect, it, vi } from "vitest";

// Five hours west of Greenwich all year: a date text read as UTC midnight lands on the day before.
vi.hoisted(() => {
  process.env.TZ = "America/Bogota";
});

import { analyticsSuite } from "./zoneSuite";

it("runs in Bogotá's zone", () => {
  expect(new Date(2026, 0, 1).getTimezoneOffset()).toBe(300);
  expect(new Date(2026, 6, 1).getTimezoneOffset()).toBe(300);
});

analyticsSuite();
