import { describe, expect, it } from "vitest";
// @ts-expect-error: a plain .mjs module of the build, without type declarations
import { checkFileSet, EXPECTED, PHOTO_BUDGET_BYTES } from "./file-set.mjs";

type File = { key: string; bytes: Buffer };

// One valid name per expected entry: hashes of the bundler's alphabet, '-' and '_' included.
const hashes = ["Ab3_dE-9", "C47kYBlE", "-x_y-Z01", "zzzzzzzz"];
const validSet = (): File[] =>
  EXPECTED.map((entry: { pattern: string }, i: number) => {
    const key = entry.pattern.replace("[A-Za-z0-9_-]{8}", hashes[i % hashes.length]).replaceAll("\\", "");
    const bytes =
      key === "/index.html"
        ? Buffer.from("<html><head><script>document.documentElement.dataset.theme='light'</script><script type=\"module\" src=\"/assets/main-AAAAAAAA.js\"></script></head></html>")
        : key === "/popup.html"
          ? Buffer.from('<html><head><script type="module" src="/assets/popup-AAAAAAAA.js"></script></head></html>')
          : Buffer.from(key);
    return { key, bytes };
  });

describe("the pages' file set", () => {
  it("accepts exactly the expected 41 files", () => {
    const files = validSet();
    expect(files).toHaveLength(41);
    expect(checkFileSet(files)).toEqual([]);
  });

  const cases: { name: string; change: (files: File[]) => File[]; problems: RegExp[] }[] = [
    {
      name: "a missing font subset",
      change: (f) => f.filter((x) => !x.key.includes("inter-greek-ext")),
      problems: [/^missing: inter-greek-ext-wght-normal\.woff2/],
    },
    { name: "a stray chunk", change: (f) => [...f, { key: "/assets/bridge-AbCdEf12.js", bytes: Buffer.from("") }], problems: [/^stray file: \/assets\/bridge-AbCdEf12\.js$/] },
    { name: "the runtime split off", change: (f) => [...f, { key: "/assets/rolldown-runtime-DN1TCW_I.js", bytes: Buffer.from("") }], problems: [/^stray file/] },
    {
      name: "a script piece emitted twice",
      change: (f) => [...f, { key: "/assets/Waveform-B1cCJ1gE.js", bytes: Buffer.from("") }],
      problems: [/^more than one Waveform\.js/],
    },
    {
      name: "a hash of seven characters",
      change: (f) => f.map((x) => (x.key.startsWith("/assets/popup-") && x.key.endsWith(".css") ? { ...x, key: "/assets/popup-Abc1234.css" } : x)),
      problems: [/^missing: popup\.css/, /^stray file: \/assets\/popup-Abc1234\.css$/],
    },
    { name: "a map file", change: (f) => [...f, { key: "/assets/main-AAAAAAAA.js.map", bytes: Buffer.from("") }], problems: [/^stray file/] },
    {
      name: "an inline script in the popup page",
      change: (f) => f.map((x) => (x.key === "/popup.html" ? { ...x, bytes: Buffer.from("<script>1</script>") } : x)),
      problems: [/^\/popup\.html has 1 inline scripts, expected 0$/],
    },
    {
      name: "the main page without its pre-paint script",
      change: (f) => f.map((x) => (x.key === "/index.html" ? { ...x, bytes: Buffer.from("<html></html>") } : x)),
      problems: [/^\/index\.html has 0 inline scripts, expected 1$/],
    },
    {
      name: "photographs over their budget",
      change: (f) => f.map((x) => (x.key.endsWith(".jpg") ? { ...x, bytes: Buffer.alloc(Math.ceil(PHOTO_BUDGET_BYTES / 20) + 1) } : x)),
      problems: [/^photographs take \d+ bytes, over the budget of 1200000$/],
    },
  ];
  it("takes photographs up to their budget, fonts and scripts not counted", () => {
    const files = validSet().map((x) =>
      x.key.endsWith(".jpg") ? { ...x, bytes: Buffer.alloc(PHOTO_BUDGET_BYTES / 20) } : x.key.endsWith(".woff2") ? { ...x, bytes: Buffer.alloc(PHOTO_BUDGET_BYTES) } : x,
    );
    expect(checkFileSet(files)).toEqual([]);
  });
  it.each(cases)("refuses $name", ({ change, problems }) => {
    const found: string[] = checkFileSet(change(validSet()));
    expect(found).toHaveLength(problems.length);
    problems.forEach((pattern, i) => expect(found[i]).toMatch(pattern));
  });
});
