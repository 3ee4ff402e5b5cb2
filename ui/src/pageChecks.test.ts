// Checks over the page sources: only bridge.ts reaches the native side, and no page code turns
// text into markup or code.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const SRC = import.meta.dirname;
const THIS_FILE = "pageChecks.test.ts";

const NATIVE_SIDE = /\b(?:window|globalThis|self)\s*(?:\??\.\s*webkit\b|\[\s*["'`]webkit["'`]\s*\])/;

const TEXT_AS_CODE: [string, RegExp][] = [
  ["dangerouslySetInnerHTML", /dangerouslySetInnerHTML/],
  ["innerHTML", /\binnerHTML\b/],
  ["outerHTML", /\bouterHTML\b/],
  ["insertAdjacentHTML", /\binsertAdjacentHTML\b/],
  ["document.write", /\bdocument\s*\.\s*write(?:ln)?\b/],
  ["eval", /\beval\b/],
  ["new Function", /\bnew\s+Function\b/],
];

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? sourceFiles(path) : [path];
  });
}

const isTest = (path: string) => /\.test\.[cm]?[jt]sx?$/.test(path);

/** "file:line: what" for every line of `text` that matches one of `rules`. */
function findings(file: string, text: string, rules: [string, RegExp][]): string[] {
  return text.split("\n").flatMap((line, index) =>
    rules.filter(([, pattern]) => pattern.test(line)).map(([what]) => `${file}:${index + 1}: ${what}`),
  );
}

describe("the matchers", () => {
  it.each([
    ["window.webkit.messageHandlers.velno", true],
    ["window?.webkit", true],
    ['window["webkit"]', true],
    ["globalThis.webkit", true],
    ["const webkitLike = 1", false],
    ["-webkit-app-region: drag", false],
  ])("native side: %s -> %s", (line, want) => {
    expect(NATIVE_SIDE.test(line)).toBe(want);
  });

  it.each([
    ["<div dangerouslySetInnerHTML={{ __html: x }} />", ["dangerouslySetInnerHTML"]],
    ["el.innerHTML = text", ["innerHTML"]],
    ["el.outerHTML", ["outerHTML"]],
    ['el.insertAdjacentHTML("beforeend", x)', ["insertAdjacentHTML"]],
    ["document.write(x)", ["document.write"]],
    ["document.writeln(x)", ["document.write"]],
    ["eval(code)", ["eval"]],
    ['window["eval"](code)', ["eval"]],
    ['new Function("return 1")', ["new Function"]],
    ["el.textContent = text", []],
    ["const evaluation = evaluate(x)", []],
    ["node.innerText = x", []],
  ])("text as code: %s", (line, want) => {
    expect(findings("f", line, TEXT_AS_CODE).map((f) => f.replace("f:1: ", ""))).toEqual(want);
  });
});

describe("the page sources", () => {
  const files = sourceFiles(SRC).map((path) => ({ path, name: relative(SRC, path) }));

  it("only bridge.ts names the native side (tests excepted)", () => {
    const offenders = files
      .filter(({ name }) => name !== "bridge.ts" && !isTest(name))
      .flatMap(({ path, name }) => findings(name, readFileSync(path, "utf8"), [["window.webkit", NATIVE_SIDE]]));
    expect(offenders).toEqual([]);
  });

  it("no file turns text into markup or code", () => {
    const offenders = files
      .filter(({ name }) => name !== THIS_FILE)
      .flatMap(({ path, name }) => findings(name, readFileSync(path, "utf8"), TEXT_AS_CODE));
    expect(offenders).toEqual([]);
  });

  it("sees the sources it checks", () => {
    expect(files.map(({ name }) => name)).toEqual(expect.arrayContaining(["bridge.ts", "main.tsx", "services/useSwr.ts"]));
  });
});
