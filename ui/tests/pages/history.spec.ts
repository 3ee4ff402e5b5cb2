// The history view in Chromium: the rows pipeline and its groups, search, paging, the row
// actions, the live row and the refetch after a transcript.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openPage } from "../browser";
import type { FakeHost } from "../fakeHost";
import { mountComponent } from "../harness";
import { before, item, page, pauseClock, recording, signedInShell } from "./historyFixtures";

const BUZON = "views/History/BuzonView";
const NOW = new Date("2026-03-02T10:00:00+01:00"); // a Monday

type Answers = Record<string, unknown>;

async function openHistory(answers: Answers = {}, queues: Record<string, unknown[]> = {}) {
  const mounted = await mountComponent(
    BUZON,
    { recording: false, refreshKey: null },
    {
      clock: NOW,
      // Without StrictMode's second mount, so each fetch is one call (the tests count them).
      strict: false,
      host: {
        answers: { history_list: { value: page([]) }, list_recording_dates: { value: [] }, ...answers },
        queues: queues as never,
      },
    },
  );
  await pauseClock(mounted.page);
  return mounted;
}

/** Group labels with the uuids under each, in the page's order. */
const groupsOf = (p: Page) =>
  p.locator(".history-groups > *").evaluateAll((cells) => {
    const out: [string, string[]][] = [];
    for (const cell of cells) {
      if (cell.classList.contains("history-group-label")) out.push([cell.textContent ?? "", []]);
      else out[out.length - 1][1].push((cell as HTMLElement).dataset.uuid ?? "live");
    }
    return out;
  });

const row = (p: Page, uuid: string) => p.locator(`.history-row[data-uuid="${uuid}"]`);
const bodyOf = (p: Page, uuid: string) => row(p, uuid).locator(".history-body").textContent();
const actionsOf = (p: Page, uuid: string) =>
  row(p, uuid).locator(".history-action").evaluateAll((bs) => bs.map((b) => b.getAttribute("aria-label")));

function consoleErrors(p: Page): string[] {
  const seen: string[] = [];
  p.on("console", (m) => {
    if (m.type() === "error") seen.push(m.text());
  });
  return seen;
}

describe("rows and groups", () => {
  const service = [
    item("now", before(NOW, 2), "recién dicho"),
    item("hour", before(NOW, 20)),
    item("today", before(NOW, 180)),
    item("yday", "2026-03-01T22:50:00Z"), // 23:50 yesterday in Madrid
    item("week", "2026-02-27T09:00:00Z"),
    item("old", "2026-02-23T09:00:00Z"),
    item("bad", "cuando sea"),
  ];
  const local = [
    recording("failed", before(NOW, 30), "failed", { last_error: "boom" }),
    recording("pending", before(NOW, 5), "pending"),
  ];

  it("merges local and service rows, newest first, into recency groups", async () => {
    const { page: p } = await openHistory({
      history_list: { value: page(service) },
      list_recording_dates: { value: ["2026-03-02"] },
      list_recordings_for_date: { value: local },
    });
    await expect.poll(() => p.locator(".history-row").count()).toBe(9);
    expect(await groupsOf(p)).toEqual([
      ["Últimos 15 minutos", ["now", "pending"]],
      ["En la última hora", ["hour", "failed"]],
      ["Hoy", ["today"]],
      ["Ayer", ["yday"]],
      ["Esta semana", ["week"]],
      ["Lunes, 23 de febrero", ["old"]],
      ["Sin fecha", ["bad"]],
    ]);
    expect(await row(p, "now").locator(".history-time").textContent()).toBe("09:58");
    expect(await row(p, "yday").locator(".history-time").textContent()).toBe("ayer");
    expect(await row(p, "week").locator(".history-time").textContent()).toBe("27 feb");
    expect(await row(p, "bad").locator(".history-time").textContent()).toBe("");
    expect(await bodyOf(p, "now")).toBe("recién dicho");
    expect(await bodyOf(p, "pending")).toBe("Pendiente de transcribir.");
    expect(await bodyOf(p, "failed")).toBe("Se nos ha ido el santo al cielo. Dale a reintentar.");
    expect(await actionsOf(p, "now")).toEqual(["Copiar", "Borrar"]);
    expect(await actionsOf(p, "pending")).toEqual(["Borrar"]);
    expect(await actionsOf(p, "failed")).toEqual(["Reintentar", "Borrar"]);
  });

  it("moves rows to older groups at the minute redraw without remounting them", async () => {
    const { page: p } = await openHistory({ history_list: { value: page([item("a", before(NOW, 14)), item("b", before(NOW, 13))]) } });
    await expect.poll(() => groupsOf(p)).toEqual([["Últimos 15 minutos", ["b", "a"]]]);
    await row(p, "a").evaluate((e) => ((e as any).__seen = true));
    await p.clock.runFor(60_000);
    expect(await groupsOf(p)).toEqual([
      ["Últimos 15 minutos", ["b"]],
      ["En la última hora", ["a"]],
    ]);
    await p.clock.runFor(60_000);
    expect(await groupsOf(p)).toEqual([["En la última hora", ["b", "a"]]]);
    expect(await row(p, "a").evaluate((e) => (e as any).__seen === true)).toBe(true);
    await p.clock.runFor(45 * 60_000);
    expect(await groupsOf(p)).toEqual([["Hoy", ["b", "a"]]]);
  });

  it("passes midnight: today's rows become yesterday's", async () => {
    const late = new Date("2026-03-02T23:30:00+01:00");
    const m = await mountComponent(
      BUZON,
      { recording: false, refreshKey: null },
      { clock: late, host: { answers: { history_list: { value: page([item("x", "2026-03-02T20:00:00Z")]) }, list_recording_dates: { value: [] } } } },
    );
    await expect.poll(() => groupsOf(m.page)).toEqual([["Hoy", ["x"]]]);
    expect(await row(m.page, "x").locator(".history-time").textContent()).toBe("21:00");
    await m.page.clock.runFor(31 * 60_000);
    expect(await groupsOf(m.page)).toEqual([["Ayer", ["x"]]]);
    expect(await row(m.page, "x").locator(".history-time").textContent()).toBe("ayer");
  });

  it("keeps the actions in the page for the keyboard and shows them on focus", async () => {
    const { page: p } = await openHistory({ history_list: { value: page([item("a", before(NOW, 90))]) } });
    await expect.poll(() => row(p, "a").count()).toBe(1);
    const opacity = () => row(p, "a").locator(".history-actions").evaluate((e) => getComputedStyle(e).opacity);
    // Focus styles apply only in the page that has the browser's focus.
    await p.bringToFront();
    await p.mouse.move(0, 0);
    expect(await opacity()).toBe("0");
    await row(p, "a").getByRole("button", { name: "Copiar" }).focus();
    await expect.poll(opacity).toBe("1");
  });

  it("shows the waiting line, then the failure sentence, when the first page fails", async () => {
    const { page: p, host: h } = await openHistory({ history_list: { held: true } });
    await h.waitForCall("history_list");
    await p.clock.runFor(200);
    expect(await p.getByText("Un segundo…").count()).toBe(1);
    await h.release("history_list", { error: { kind: "no_network", message: "connect failed" } });
    await expect
      .poll(() => p.locator(".history-failed").textContent())
      .toBe("No se pudo abrir el historial. Sin conexión. Vuelve a intentarlo cuando tengas internet.");
    expect(await p.getByRole("searchbox").count()).toBe(0);
  });

  it("shows the empty state for an empty history", async () => {
    const { page: p } = await openHistory();
    await expect.poll(() => p.getByText("Aún no has dictado nada.").count()).toBe(1);
    expect(await p.getByText("Pulsa tu atajo en cualquier app, di una frase y aparecerá aquí.").count()).toBe(1);
    expect(await p.locator(".empty-state img").getAttribute("src")).toMatch(/\/casete-[\w-]+\.jpg$/);
    expect(await p.getByRole("searchbox").count()).toBe(0);
    expect(await p.locator("h1").textContent()).toBe("Historial");
    expect(await p.getByText("Lo dicho, dicho está.").count()).toBe(1);
  });
});

describe("search", () => {
  const service = [item("a", before(NOW, 90), "la factura de marzo"), item("b", before(NOW, 100), "otra cosa")];
  const failed = recording("f", before(NOW, 95), "failed", { last_error: "Factura ilegible" });

  async function searchable() {
    const m = await openHistory({
      history_list: { value: page(service) },
      list_recording_dates: { value: ["2026-03-02"] },
      list_recordings_for_date: { value: [failed] },
    });
    await expect.poll(() => m.page.locator(".history-row").count()).toBe(3);
    await m.host.answer("history_list", { held: true });
    return m;
  }

  it("sends one search for the last text typed within 300 ms and ignores it once emptied", async () => {
    const { page: p, host: h } = await searchable();
    const box = p.getByRole("searchbox", { name: "Buscar en tus transcripciones…" });
    await box.fill("factura");
    await p.clock.runFor(200);
    await box.fill("facturas");
    await p.clock.runFor(299);
    expect((await h.calls("history_list")).length).toBe(1);
    await p.clock.runFor(1);
    const calls = await h.waitForCall("history_list", 2);
    expect(calls[1].args).toEqual({ limit: 30, before: null, q: "facturas" });
    await box.fill("");
    await expect.poll(() => p.locator(".history-row").count()).toBe(3);
    await h.release("history_list", { value: page([item("late", before(NOW, 1))]) });
    await p.clock.runFor(10);
    expect(await groupsOf(p)).toEqual([["Hoy", ["a", "f", "b"]]]);
  });

  it("lists a local recording whose error matches when the service has nothing", async () => {
    const { page: p, host: h } = await searchable();
    await p.getByRole("searchbox").fill("  FACTURA ");
    await p.clock.runFor(300);
    await h.releaseWhenHeld("history_list", { value: page([]) });
    await expect.poll(() => groupsOf(p)).toEqual([["Hoy", ["f"]]]);
    expect(await p.getByRole("button", { name: "Cargar más" }).count()).toBe(0);
  });

  it("says nothing matches, and a failed search counts as no match", async () => {
    const { page: p, host: h } = await searchable();
    const errors = consoleErrors(p);
    await p.getByRole("searchbox").fill("zzz");
    await p.clock.runFor(300);
    await h.releaseWhenHeld("history_list", { error: { kind: "no_network", message: "offline" } });
    await expect.poll(() => p.locator(".history-nothing").textContent()).toBe('Nada encaja con "zzz".');
    expect(errors.some((e) => e.startsWith("history search failed"))).toBe(true);
  });
});

describe("paging", () => {
  const items = Array.from({ length: 65 }, (_, i) => item(`i${i}`, before(NOW, 60 * 24 * 8 + i * 10)));
  const pageOf = (from: number, to: number) =>
    page(items.slice(from, to), to < items.length ? items[to - 1].created_at : null);

  it("loads further pages by cursor until the service has no more", async () => {
    const { page: p, host: h } = await openHistory({}, { history_list: [{ value: pageOf(0, 30) }, { held: true }, { value: pageOf(60, 65) }] });
    await expect.poll(() => p.locator(".history-row").count()).toBe(30);
    const more = p.getByRole("button", { name: "Cargar más" });
    await more.click();
    await expect.poll(() => p.locator(".history-more").textContent()).toBe("Un segundo…");
    expect(await p.locator(".history-more").isDisabled()).toBe(true);
    await h.release("history_list", { value: pageOf(30, 60) });
    await expect.poll(() => p.locator(".history-row").count()).toBe(60);
    await more.click();
    await expect.poll(() => p.locator(".history-row").count()).toBe(65);
    expect(await p.locator(".history-more").count()).toBe(0);
    const args = (await h.calls("history_list")).map((c) => c.args);
    expect(args).toEqual([
      { limit: 30, before: null, q: null },
      { limit: 30, before: items[29].created_at, q: null },
      { limit: 30, before: items[59].created_at, q: null },
    ]);
  });

  it("changes nothing when a page fails to load", async () => {
    const { page: p, host: h } = await openHistory({}, { history_list: [{ value: pageOf(0, 30) }, { error: { kind: "no_network", message: "x" } }] });
    const errors = consoleErrors(p);
    await expect.poll(() => p.locator(".history-row").count()).toBe(30);
    await p.getByRole("button", { name: "Cargar más" }).click();
    await h.waitForCall("history_list", 2);
    await expect.poll(() => errors.some((e) => e.startsWith("history load more failed"))).toBe(true);
    expect(await p.locator(".history-row").count()).toBe(30);
    expect(await p.locator(".history-more").textContent()).toBe("Cargar más");
  });
});

describe("row actions", () => {
  const service = [item("s", before(NOW, 90), "texto del servicio")];
  const failed = recording("f", before(NOW, 95), "failed", { last_error: "boom" });
  const pending = recording("p", before(NOW, 100), "pending");

  async function withRows(answers: Answers = {}) {
    const m = await openHistory({
      history_list: { value: page(service) },
      list_recording_dates: { value: ["2026-03-02"] },
      list_recordings_for_date: { value: [failed, pending] },
      ...answers,
    });
    await expect.poll(() => m.page.locator(".history-row").count()).toBe(3);
    return m;
  }

  async function confirmDelete(p: Page, uuid: string) {
    await row(p, uuid).getByRole("button", { name: "Borrar" }).click();
    const dialog = p.getByRole("dialog", { name: "¿Borrar este dictado? No hay vuelta atrás." });
    expect(await dialog.count()).toBe(1);
    await dialog.getByRole("button", { name: "Borrar" }).click();
  }

  it("asks before deleting; Cancelar, Escape and a press outside close the question", async () => {
    const { page: p, host: h } = await withRows();
    const open = () => row(p, "s").getByRole("button", { name: "Borrar" }).click();
    const dialogs = () => p.getByRole("dialog").count();
    await open();
    await p.getByRole("button", { name: "Cancelar" }).click();
    expect(await dialogs()).toBe(0);
    await open();
    await p.keyboard.press("Escape");
    expect(await dialogs()).toBe(0);
    await open();
    await p.locator("h1").click();
    expect(await dialogs()).toBe(0);
    expect(await h.calls("history_delete")).toEqual([]);
  });

  it.each([
    ["a service row, deleted", "s", "history_delete", { id: "s" }, { value: null }, false],
    ["a service row the service refuses, back", "s", "history_delete", { id: "s" }, { error: { kind: "conflict", message: "no" } }, true],
    ["a local row, deleted", "p", "delete_recording", { uuid: "p" }, { value: null }, false],
    ["a local row whose files stay, back", "p", "delete_recording", { uuid: "p" }, { error: { kind: "io", message: "busy" } }, true],
  ])("%s", async (_name, uuid, cmd, args, answer, back) => {
    const { page: p, host: h } = await withRows({ [cmd]: { held: true } });
    const errors = consoleErrors(p);
    await confirmDelete(p, uuid);
    await expect.poll(() => row(p, uuid).count()).toBe(0);
    const calls = await h.waitForCall(cmd);
    expect(calls.map((c) => c.args)).toEqual([args]);
    await h.release(cmd, answer as never);
    await p.clock.runFor(10);
    await expect.poll(() => row(p, uuid).count()).toBe(back ? 1 : 0);
    if (back) expect(errors.some((e) => e.startsWith(`${cmd} failed`))).toBe(true);
  });

  it("copies a service row and marks it as copied for 1.5 s", async () => {
    const { page: p, host: h } = await withRows();
    await row(p, "s").getByRole("button", { name: "Copiar" }).click();
    await expect.poll(async () => (await h.logs()).clipboard.map((c) => c.text)).toEqual(["texto del servicio"]);
    await expect.poll(() => row(p, "s").getByRole("button", { name: "Copiado" }).count()).toBe(1);
    await p.clock.runFor(1500);
    await expect.poll(() => row(p, "s").getByRole("button", { name: "Copiar" }).count()).toBe(1);
  });

  it("retries a failed recording: the row leaves, the new text is copied and both lists refetch", async () => {
    const { page: p, host: h } = await withRows({ retry_transcription: { held: true } });
    await row(p, "f").getByRole("button", { name: "Reintentar" }).click();
    await expect.poll(() => bodyOf(p, "f")).toBe("Reintentando…");
    expect(await row(p, "f").getByRole("button", { name: "Reintentar" }).isDisabled()).toBe(true);
    expect((await h.waitForCall("retry_transcription")).map((c) => c.args)).toEqual([{ uuid: "f" }]);
    await h.answer("history_list", { value: page([item("new", before(NOW, 95), "nuevo texto"), ...service]) });
    await h.release("retry_transcription", {
      value: { text: "nuevo texto", original_text: null, provider: "p", model: "m", latency_ms: 10 },
    });
    await expect.poll(() => row(p, "f").count()).toBe(0);
    await expect.poll(async () => (await h.logs()).clipboard.map((c) => c.text)).toEqual(["nuevo texto"]);
    await h.waitForCall("history_list", 2);
    await h.waitForCall("list_recording_dates", 2);
    await expect.poll(() => row(p, "new").count()).toBe(1);
  });

  it("shows the retry's error as the row's error when it fails", async () => {
    const { page: p } = await withRows({ retry_transcription: { error: { kind: "no_network", message: "sin red" } } });
    const errors = consoleErrors(p);
    await row(p, "f").getByRole("button", { name: "Reintentar" }).click();
    await expect.poll(() => bodyOf(p, "f")).toBe("Sin conexión. Vuelve a intentarlo cuando tengas internet.");
    expect(errors.some((e) => e.startsWith("retry_transcription failed"))).toBe(true);
    expect(await row(p, "f").getByRole("button", { name: "Reintentar" }).isDisabled()).toBe(false);
  });
});

describe("in the main window", () => {
  async function openMain(answers: Answers = {}) {
    const opened = await openPage("/index.html", {
      clock: NOW,
      host: {
        answers: {
          ...signedInShell,
          history_list: { value: page([item("a", before(NOW, 90))]) },
          list_recording_dates: { value: [] },
          ...answers,
        },
      },
    });
    await pauseClock(opened.page);
    await opened.page.getByRole("button", { name: "Historial", exact: true }).first().click();
    await expect.poll(() => opened.page.locator(".history-view").count()).toBe(1);
    await expect.poll(() => opened.host.listenerCount("recording-started")).toBeGreaterThan(0);
    return opened;
  }
  const liveText = (p: Page) => p.locator(".history-live .history-body").textContent();
  const recordingStarted = (h: FakeHost) => h.emit("recording-started", { uuid: "u1" });
  const recordingStopped = (h: FakeHost) =>
    h.emit("recording-stopped", {
      result: { uuid: "u1", path: "/r/u1.wav", sidecar_path: "/r/u1.json", duration_ms: 1000, sample_rate: 16000, channels: 1, samples_written: 16000, bytes_written: 32000, device_name: "mic", wav_sha256: "" },
    });
  const transcribed = (h: FakeHost, text: string) =>
    h.emit("transcribed", { result: { text, original_text: null, provider: "p", model: "m", latency_ms: 5 } });

  it("shows the live row while recording, lingers 1.5 s after the stop, and a transcript ends it at once", async () => {
    const { page: p, host: h } = await openMain();
    await recordingStarted(h);
    await expect.poll(() => liveText(p)).toBe("Te estoy escuchando…");
    expect(await groupsOf(p)).toEqual([
      ["Últimos 15 minutos", ["live"]],
      ["Hoy", ["a"]],
    ]);
    expect(await p.locator(".history-live .history-time").textContent()).toBe("10:00");
    await p.clock.runFor(3000);
    await recordingStopped(h);
    await expect.poll(() => liveText(p)).toBe("Dame un segundo, ya casi está…");
    await p.clock.runFor(1499);
    expect(await p.locator(".history-live").count()).toBe(1);
    await p.clock.runFor(1);
    await expect.poll(() => p.locator(".history-live").count()).toBe(0);

    await recordingStarted(h);
    await recordingStopped(h);
    await expect.poll(() => liveText(p)).toBe("Dame un segundo, ya casi está…");
    // The version gate lists one item too: the view's first page is the call of thirty.
    const firstPages = async () => (await h.calls("history_list")).filter((c) => (c.args as { limit: number }).limit === 30).length;
    const fetches = await firstPages();
    await h.answer("history_list", { value: page([item("b", before(NOW, -1), "lo último"), item("a", before(NOW, 90))]) });
    await transcribed(h, "lo último");
    await expect.poll(() => p.locator(".history-live").count()).toBe(0);
    await expect.poll(firstPages).toBe(fetches + 1);
    await expect.poll(() => groupsOf(p)).toEqual([
      ["Últimos 15 minutos", ["b"]],
      ["Hoy", ["a"]],
    ]);
  });

  it("puts the live row on top of a recent group", async () => {
    const { page: p, host: h } = await openMain({ history_list: { value: page([item("r", before(NOW, 3))]) } });
    await expect.poll(() => row(p, "r").count()).toBe(1);
    await recordingStarted(h);
    await expect.poll(() => groupsOf(p)).toEqual([["Últimos 15 minutos", ["live", "r"]]]);
  });

  it("shows the live row at once when opened during a recording", async () => {
    const { page: p } = await openMain({ recording_status: { value: { uuid: "u1", elapsed_ms: 4000 } } });
    await expect.poll(() => liveText(p)).toBe("Te estoy escuchando…");
    expect(await p.locator(".history-live .history-time").textContent()).toBe("10:00");
  });

  it("starts afresh when the view is left and opened again", async () => {
    const { page: p, host: h } = await openMain({ history_delete: { held: true } });
    await row(p, "a").getByRole("button", { name: "Borrar" }).click();
    await p.getByRole("dialog").getByRole("button", { name: "Borrar" }).click();
    await expect.poll(() => row(p, "a").count()).toBe(0);
    await p.getByRole("button", { name: "Inicio", exact: true }).first().click();
    await p.getByRole("button", { name: "Historial", exact: true }).first().click();
    await expect.poll(() => row(p, "a").count()).toBe(1);
    expect((await h.calls("history_delete")).length).toBe(1);
  });
});
