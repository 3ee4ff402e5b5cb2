import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// Exactly five script files: main, popup, RecordingPill (the popup's pill), Waveform (shared by
// both pages: the page library, the bundler's runtime, the host bridge with the generated
// bindings, and the waveform) and LaboratorioView. A module both pages import that none of
// these groups takes would make a sixth file, which embed-assets.mjs refuses: add it here.
const shared = [
  /[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]/,
  /rolldown[\\/]runtime/,
  /[\\/]src[\\/](bridge|bindings)\.ts$/,
  /[\\/]src[\\/]components[\\/][Ww]aveform[^\\/]*\.tsx?$/,
];
const recordingPill = /[\\/]src[\\/]popup[\\/]RecordingPill[\\/]/;

// The public page of the latest release: CMake hands the build setting VELNO_RELEASE_PAGE to the
// build; a build outside CMake (the development server, vitest) takes CMake's default.
const releasePage = process.env.VELNO_RELEASE_PAGE || "https://releases.velno.app/latest";

// Both pages are served by the native host from app://localhost/, so paths are absolute.
// Files stay files (no inlining): the host's policy allows scripts only from 'self' and
// hashed inline scripts.
export default defineConfig({
  plugins: [react()],
  define: { __VELNO_RELEASE_PAGE__: JSON.stringify(releasePage) },
  base: "/",
  server: { port: 1420, strictPort: true },
  build: {
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: {
        main: resolve(import.meta.dirname, "index.html"),
        popup: resolve(import.meta.dirname, "popup.html"),
      },
      output: {
        codeSplitting: {
          groups: [
            { name: "RecordingPill", test: recordingPill, priority: 1 },
            { name: "Waveform", test: (id: string) => shared.some((pattern) => pattern.test(id)), priority: 2 },
          ],
        },
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.ts"],
    // A test that renders the whole main page takes 1–2 s alone and over 6 s on two loaded cores:
    // vitest's default 5 s limit failed it there. The limit is paid only by a test that hangs.
    testTimeout: 30_000,
  },
});
