import { expect, it, vi } from "vitest";

// East of Greenwich with both clock changes of 2025-2026 inside the heat map's 26 weeks.
vi.hoisted(() => {
  process.env.TZ = "Europe/Madrid";
});

import { analyticsSuite } from "./zoneSuite";

it("runs in Madrid's zone, clocks changing on 26 Oct 2025 and 29 Mar 2026", () => {
  expect(new Date(2025, 9, 25, 12).getTimezoneOffset()).toBe(-120);
  expect(new Date(2025, 9, 26, 12).getTimezoneOffset()).toBe(-60);
  expect(new Date(2026, 2, 29, 12).getTimezoneOffset()).toBe(-120);
});

analyticsSuite();
