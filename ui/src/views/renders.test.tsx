// Typing a note and capturing a chord stay inside their own component: the shell (its sidebar
// and title bar) and the settings overlay do not render again meanwhile.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { setInvoke } from "../bindings";
import { MainApp } from "../MainApp";

const renders = { sidebar: 0, titleBar: 0, overlay: 0 };

vi.mock("../components/Sidebar", async (original) => {
  const real = await original<typeof import("../components/Sidebar")>();
  return { ...real, Sidebar: (p: Parameters<typeof real.Sidebar>[0]) => (renders.sidebar++, createElement(real.Sidebar, p)) };
});
vi.mock("../components/TitleBar", async (original) => {
  const real = await original<typeof import("../components/TitleBar")>();
  return { ...real, TitleBar: (p: Parameters<typeof real.TitleBar>[0]) => (renders.titleBar++, createElement(real.TitleBar, p)) };
});
vi.mock("./Ajustes/AjustesModal", async (original) => {
  const real = await original<typeof import("./Ajustes/AjustesModal")>();
  return { ...real, AjustesModal: (p: Parameters<typeof real.AjustesModal>[0]) => (renders.overlay++, createElement(real.AjustesModal, p)) };
});

const SETTINGS = {
  version: 1,
  hotkey: "Ctrl+Space",
  input_device: null,
  language: "es",
  autostart: false,
  theme: "light",
  delete_audio_after_send: false,
  audio_retention_days: null,
  api_base: null,
  last_seen_review_version: 0,
};
const ANSWERS: Record<string, unknown> = {
  get_settings: SETTINGS,
  list_audio_devices: [],
  recording_status: null,
  session_status: { logged_in: true, email: "ana@example.es", needs_onboarding: false },
  hotkey_paused: false,
  history_list: { items: [], next_before: null },
  list_recording_dates: [],
  list_notes: [],
};

beforeEach(() => {
  localStorage.setItem("velno.lab.comentarios", "1");
  setInvoke(async (cmd) => {
    if (cmd in ANSWERS) return ANSWERS[cmd];
    throw { kind: "unexpected", message: `no answer for ${cmd}` };
  });
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

const snapshot = () => ({ ...renders });

it("typing in the notes box renders nothing outside the notes view", async () => {
  render(createElement(MainApp));
  await waitFor(() => screen.getByRole("button", { name: "Comentarios" }));
  fireEvent.click(screen.getByRole("button", { name: "Comentarios" }));
  const box = await screen.findByRole("textbox", { name: "Comentario" });
  await act(async () => {});
  const before = snapshot();
  for (const text of ["u", "un", "una", "una idea"]) fireEvent.change(box, { target: { value: text } });
  expect((box as HTMLTextAreaElement).value).toBe("una idea");
  expect(snapshot()).toEqual(before);
});

it("capturing a chord renders nothing outside the recorder until the chord is sent", async () => {
  render(createElement(MainApp));
  await waitFor(() => screen.getAllByRole("button", { name: "Ajustes" }));
  fireEvent.click(screen.getAllByRole("button", { name: "Ajustes" })[0]);
  const recorder = await screen.findByRole("button", { name: /: atajo actual\. / });
  await act(async () => {});
  const before = snapshot();
  fireEvent.click(recorder);
  fireEvent.keyDown(recorder, { key: "Shift", code: "ShiftLeft", shiftKey: true });
  fireEvent.keyDown(recorder, { key: "d", code: "KeyD" });
  expect(screen.getByRole("alert").textContent).toBe("Hacen falta dos teclas: una de control (Ctrl o Alt) y otra más.");
  fireEvent.keyDown(recorder, { key: "Escape", code: "Escape" });
  expect(screen.queryByRole("dialog", { name: "Ajustes" })).not.toBeNull();
  expect(snapshot()).toEqual(before);
  // A chord sent is a patch of the shell: that renders the shell, as it should.
  fireEvent.click(recorder);
  fireEvent.keyDown(recorder, { key: "k", code: "KeyK", ctrlKey: true, altKey: true });
  expect(renders.overlay).toBeGreaterThan(before.overlay);
});
