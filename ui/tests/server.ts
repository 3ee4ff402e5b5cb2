// A static server on 127.0.0.1 that serves the built pages as the native host does: each file
// of dist/ with the content type and the content-security policy that dist-meta.json records
// for it (the build writes both from the native code), nothing else. The component harness,
// built outside dist/, is served under /harness/ with the policy of a page without hashes.
import { readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join, normalize, sep } from "node:path";

/** What the build writes beside dist/ (ui/scripts/embed-assets.mjs). */
export type DistMeta = {
  files: Record<string, { type: string; policy: string }>;
  /** The policy the native side serves with a page path that has no hashes of its own. */
  otherPagePolicy: string;
};

export type PageServer = { origin: string; meta: DistMeta; close(): Promise<void> };

const harnessTypes: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".jpg": "image/jpeg",
  ".png": "image/png",
};

/** Reads dist-meta.json beside `distDir`'s files (inside it: dist-meta.json is not a page file). */
export function readDistMeta(metaPath: string): DistMeta {
  return JSON.parse(readFileSync(metaPath, "utf8")) as DistMeta;
}

export async function startPageServer(options: {
  distDir: string;
  metaPath: string;
  harnessDir?: string;
}): Promise<PageServer> {
  const meta = readDistMeta(options.metaPath);
  const server: Server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
    const send = (status: number, headers: Record<string, string>, body: Buffer | string) => {
      response.writeHead(status, { "X-Content-Type-Options": "nosniff", "Cache-Control": "no-store", ...headers });
      response.end(body);
    };
    try {
      const served = meta.files[path];
      if (served) {
        const bytes = await readFile(join(options.distDir, path));
        return send(200, { "Content-Type": served.type, "Content-Security-Policy": served.policy }, bytes);
      }
      if (options.harnessDir && path.startsWith("/harness/")) {
        const relative = normalize(path.slice("/harness/".length));
        if (relative.startsWith("..") || relative.includes(`${sep}..`)) return send(404, {}, "not found");
        const extension = relative.slice(relative.lastIndexOf("."));
        const bytes = await readFile(join(options.harnessDir, relative));
        return send(
          200,
          {
            "Content-Type": harnessTypes[extension] ?? "application/octet-stream",
            "Content-Security-Policy": meta.otherPagePolicy,
          },
          bytes,
        );
      }
      send(404, { "Content-Type": "text/plain" }, "not found");
    } catch {
      send(404, { "Content-Type": "text/plain" }, "not found");
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    meta,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
