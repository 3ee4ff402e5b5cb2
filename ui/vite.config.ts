import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// Both pages are served by the native host from app://localhost/, so paths are absolute.
// Files stay files (no inlining): the host's policy allows scripts only from 'self' and
// hashed inline scripts.
export default defineConfig({
  plugins: [react()],
  base: "/",
  server: { port: 1420, strictPort: true },
  build: {
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, "index.html"),
        popup: resolve(import.meta.dirname, "popup.html"),
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
