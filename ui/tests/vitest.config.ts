// The browser suite: vitest in node, driving Debian's Chromium. Files run in a few worker
// processes that keep their modules between files, so each worker launches one browser.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    root: import.meta.dirname,
    include: ["**/*.spec.ts"],
    environment: "node",
    pool: "forks",
    isolate: false,
    maxWorkers: 3,
    setupFiles: ["./setup.ts"],
    globalSetup: ["./globalSetup.ts"],
    // The slowest case took about 20 s on two loaded cores (a dozen page loads); the limits are
    // well above that, and an action's own limit (browser.ts) stays below the test's.
    testTimeout: 90_000,
    // A poll waits for what the page does next; a loaded machine may need more than a second.
    expect: { poll: { timeout: 15_000 } },
    hookTimeout: 90_000,
  },
});
