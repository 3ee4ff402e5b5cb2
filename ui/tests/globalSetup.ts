// Before the browser suite: the built pages and their policy file must exist (the build writes
// them), and the component harness is built fresh from the current sources, outside dist/.
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { build } from "vite";
import { paths } from "./browser";

export default async function setup(): Promise<void> {
  for (const [what, path] of [
    ["the built pages", resolve(paths.dist, "index.html")],
    ["the pages' policy file", paths.meta],
  ]) {
    if (!existsSync(path)) {
      throw new Error(`${what} are missing at ${path}: build the pages first (cmake --build build --target velno_assets), ` +
        "or set VELNO_UI_DIST to a dist folder that has dist-meta.json beside it");
    }
  }
  if (process.env.VELNO_UI_HARNESS_BUILT !== "1") {
    await build({
      configFile: resolve(import.meta.dirname, "harness/vite.config.ts"),
      logLevel: "warn",
      build: { outDir: paths.harness, emptyOutDir: true },
    });
  }
}
