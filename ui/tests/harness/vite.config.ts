// The component harness: built for the browser suite only, never into dist/. Its pages mount
// one component of ui/src with props that the test hands over (harness.tsx).
import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

export default defineConfig({
  root: import.meta.dirname,
  plugins: [react()],
  base: "/harness/",
  build: {
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, "main.html"),
        popup: resolve(import.meta.dirname, "popup.html"),
      },
    },
  },
});
