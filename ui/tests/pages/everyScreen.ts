// The start-up answers of a signed-in desktop with some of everything (a dictation, a failed
// recording, statistics, traits, dictionary entries, an injection, a note): every screen of the
// main page has something to show and to reach with the keyboard.
import type { Answer } from "../fakeHost";
import { entry, rule, trait } from "../personalization/fixtures";
import { analyticsStats } from "./analyticsFixtures";
import { item, page as historyPage, recording } from "./historyFixtures";
import { SETTINGS } from "../screens/mainPage";

export const SIGNED_IN = { logged_in: true, email: "ana@example.es", needs_onboarding: false };

export const ANSWERS: Record<string, Answer> = {
  get_settings: { value: SETTINGS },
  update_settings: { value: SETTINGS },
  list_audio_devices: { value: [{ name: "Micrófono USB", is_default: true }] },
  recording_status: { value: null },
  session_status: { value: SIGNED_IN },
  hotkey_paused: { value: false },
  set_hotkey_paused: { value: false },
  app_version: { value: "0.0.2" },
  user_data_dir: { value: "/home/ana/.local/share/Velno" },
  user_recordings_dir: { value: "/home/ana/.local/share/Velno/users/u_1/recordings" },
  history_list: { value: historyPage([item("h1", "2026-04-15T09:00:00+02:00", "Hola, esto es una prueba.")]) },
  history_stats: { value: analyticsStats() },
  list_recording_dates: { value: ["2026-04-15"] },
  list_recordings_for_date: { value: [recording("r1", "2026-04-15T09:30:00+02:00", "failed", { last_error: "sin red" })] },
  personalization_list_profile_traits: { value: [trait("t1", "Dicta por las mañanas.")] },
  personalization_list_preferences: { value: [] },
  personalization_list_dictionary: { value: [entry("e1", "Velnora"), entry("e2", "MCP", "distiller", 4, "Model Context Protocol")] },
  personalization_list_injections: { value: [rule("r1", "mi correo", "ana@example.com")] },
  list_notes: { value: [{ id: "n1", content: "Probar el atajo.", created_at: "2026-04-15T08:00:00+02:00" }] },
  start_input_monitor: { value: null },
  stop_input_monitor: { value: null },
  popup_audio_level: { value: 0.2 },
};
