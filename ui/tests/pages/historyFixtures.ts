// Records for the home and history page tests: service items and local sidecars.

export type Item = {
  id: string;
  created_at: string;
  text: string;
  status: string;
  provider: string | null;
  model: string | null;
  latency_ms: number | null;
};

export const item = (id: string, created_at: string, text = `texto de ${id}`): Item => ({
  id,
  created_at,
  text,
  status: "ok",
  provider: null,
  model: null,
  latency_ms: null,
});

export const page = (items: Item[], next_before: string | null = null) => ({ items, next_before });

export const recording = (
  uuid: string,
  captured_at: string,
  status: "pending" | "failed" | "sent",
  extra: Record<string, unknown> = {},
) => ({
  version: 1,
  uuid,
  wav_path: `/rec/${uuid}.wav`,
  wav_sha256: "",
  device_name: "mic",
  sample_rate: 16000,
  channels: 1,
  sample_format: "s16",
  duration_ms: 2000,
  samples_written: 32000,
  bytes_written: 64000,
  captured_at,
  language: "es",
  status,
  provider: null,
  model: null,
  transcript_length: null,
  sent_at: null,
  last_error: null,
  ...extra,
});

/** An ISO text `minutes` before `at`. */
export const before = (at: Date, minutes: number) => new Date(at.getTime() - minutes * 60_000).toISOString();

export const stats = (over: Record<string, unknown> = {}) => ({
  count: 12,
  total_duration_ms: 600_000,
  total_words: 12_345,
  avg_wpm: 152.6,
  current_streak_days: 2,
  longest_streak_days: 5,
  time_saved_vs_typing_ms: 3_725_000,
  words_per_day: [],
  ...over,
});

/** The answers the main window's shell needs to show its views while signed in. */
export const signedInShell = {
  session_status: { value: { logged_in: true, email: "ana@example.com", needs_onboarding: false } },
  recording_status: { value: null },
  hotkey_paused: { value: false },
  list_audio_devices: { value: [] },
};

/** Stops the page clock where it is, so that runFor alone moves it (it flows on its own otherwise). */
export { pauseClock } from "../browser";
