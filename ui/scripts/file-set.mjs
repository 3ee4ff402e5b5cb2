// The exact set of files the pages' build must produce: the two pages, five scripts, two
// stylesheets, the two root images, ten font subsets and twenty photographs. Hashed names are
// "/assets/<name>-<8 characters of the bundler's hash alphabet><extension>".

const HASH = "[A-Za-z0-9_-]{8}";

const hashed = (names, extension) => names.map((name) => ({ name: `${name}${extension}`, pattern: `/assets/${name}-${HASH}\\${extension}` }));

const INTER = ["latin", "latin-ext", "cyrillic", "cyrillic-ext", "greek", "greek-ext", "vietnamese"];
const FRAUNCES = ["latin", "latin-ext", "vietnamese"];
const PHOTOGRAPHS = [
  "bg-boli", "bg-cafe", "bg-dictando", "bg-lampara", "bg-manoslap", "bg-manosmec", "bg-maquina", "bg-teclado",
  "carpeta-oliva", "carpetas-pila", "espana-ventana", "llave-cuero", "llave-nogal",
  "bandeja", "casete", "escritorio", "libro", "maquina", "microfono", "tijera",
];

/**
 * The most the twenty pictures may take together. They are drawn illustrations (ui/art/), sharp
 * at: the sign-in backgrounds 1680 x 1120 (the panel of a maximized full-HD window; its CSS blur
 * makes more useless), the onboarding one as large (its largest frame at scale 1, the default
 * window's at scale 2), the other onboarding ones 1440 x 960 and the views' illustrations 480 x 320
 * (11rem at scale 2): about 0.93 MB; the rest is headroom for redrawing.
 */
export const PHOTO_BUDGET_BYTES = 1_200_000;
const PHOTO_REGEX = new RegExp(`^/assets/(${PHOTOGRAPHS.join("|")})-${HASH}\\.jpg$`);

/** Every expected file: a display name and the pattern its URL path must match exactly. */
export const EXPECTED = [
  { name: "index.html", pattern: "/index\\.html" },
  { name: "popup.html", pattern: "/popup\\.html" },
  { name: "favicon.svg", pattern: "/favicon\\.svg" },
  { name: "logo.svg", pattern: "/logo\\.svg" },
  ...hashed(["main", "popup", "RecordingPill", "Waveform", "LaboratorioView"], ".js"),
  ...hashed(["main", "popup"], ".css"),
  ...hashed([...INTER.map((s) => `inter-${s}-wght-normal`), ...FRAUNCES.map((s) => `fraunces-${s}-wght-normal`)], ".woff2"),
  ...hashed(PHOTOGRAPHS, ".jpg"),
].map((entry) => ({ ...entry, regex: new RegExp(`^${entry.pattern}$`) }));

/** How many inline scripts each page may have (each needs its hash in the page's policy). */
export const INLINE_SCRIPTS = { "/index.html": 1, "/popup.html": 0 };

/** Inline classic scripts: <script> elements without src (module entries always have one). */
export function inlineScripts(html) {
  const found = [];
  const pattern = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;
  for (const match of html.matchAll(pattern)) {
    if (/\bsrc\s*=/i.test(match[1])) continue;
    if (match[2].length > 0) found.push(match[2]);
  }
  return found;
}

/**
 * The ways `files` ({key, bytes}) differ from the expected set; empty when it is exactly that
 * set: each expected file once, nothing else, and the pages with their inline scripts.
 */
export function checkFileSet(files) {
  const problems = [];
  for (const expected of EXPECTED) {
    const matches = files.filter((f) => expected.regex.test(f.key));
    if (matches.length === 0) problems.push(`missing: ${expected.name} (${expected.pattern})`);
    if (matches.length > 1) problems.push(`more than one ${expected.name}: ${matches.map((f) => f.key).join(", ")}`);
  }
  for (const file of files) {
    if (!EXPECTED.some((e) => e.regex.test(file.key))) problems.push(`stray file: ${file.key}`);
  }
  const photoBytes = files.filter((f) => PHOTO_REGEX.test(f.key)).reduce((sum, f) => sum + f.bytes.length, 0);
  if (photoBytes > PHOTO_BUDGET_BYTES) problems.push(`photographs take ${photoBytes} bytes, over the budget of ${PHOTO_BUDGET_BYTES}`);
  for (const [page, count] of Object.entries(INLINE_SCRIPTS)) {
    const file = files.find((f) => f.key === page);
    if (!file) continue;
    const found = inlineScripts(Buffer.from(file.bytes).toString("utf8")).length;
    if (found !== count) problems.push(`${page} has ${found} inline scripts, expected ${count}`);
  }
  return problems;
}
