// Opening the built main page on one of its screens: the shell's start-up calls answered as a
// quiet desktop would, the session as the test needs, and helpers that read the page as a user.
import type { Page } from "playwright-core";
import { newPage, pageServer, type OpenedPage, type PageOptions } from "../browser";
import type { Answer } from "../fakeHost";

export const SETTINGS = {
  version: 1,
  hotkey: "Ctrl+Space",
  input_device: null,
  language: "es",
  autostart: false,
  theme: "light",
  delete_audio_after_send: false,
  audio_retention_days: null,
};

export const SIGNED_OUT = { logged_in: false, email: null, needs_onboarding: false };
export const NEEDS_ONBOARDING = { logged_in: true, email: "ana@example.es", needs_onboarding: true };

export const QUIET_ANSWERS: Record<string, Answer> = {
  get_settings: { value: SETTINGS },
  update_settings: { value: SETTINGS },
  list_audio_devices: { value: [] },
  recording_status: { value: null },
  hotkey_paused: { value: false },
  set_hotkey_paused: { value: false },
  history_list: { value: { items: [], next_before: null } },
  start_input_monitor: { value: null },
  stop_input_monitor: { value: null },
  popup_audio_level: { value: 0 },
  auth_complete_onboarding: { value: null },
};

export type MainOptions = Omit<PageOptions, "host"> & {
  session: typeof SIGNED_OUT | typeof NEEDS_ONBOARDING;
  answers?: Record<string, Answer>;
  queues?: Record<string, Answer[]>;
  /** Runs in the page before any of its scripts. */
  initScript?: string;
};

/** The main page with the given session; resolves once its screen is drawn. */
export async function openMain(options: MainOptions): Promise<OpenedPage> {
  const { session, answers, queues, initScript, ...page } = options;
  const opened = await newPage({
    ...page,
    host: { answers: { ...QUIET_ANSWERS, session_status: { value: session }, ...answers }, queues },
  });
  // The page opens in the theme it stored last time, as a person's does. Unseeded, the settings'
  // theme lands after the screen is drawn, and with reduced motion the flip runs the colours
  // through short transitions, one level of the page per frame, that a colour read can meet.
  const settings = { ...QUIET_ANSWERS, ...answers }.get_settings;
  const theme = settings && "value" in settings ? (settings.value as { theme?: unknown } | null)?.theme : undefined;
  if (typeof theme === "string") {
    await opened.page.addInitScript((t) => localStorage.setItem("velno.theme", t), theme);
  }
  if (initScript) await opened.page.addInitScript({ content: initScript });
  await opened.page.goto(`${(await pageServer()).origin}/index.html`);
  const screen = session.logged_in ? "onboarding" : "sign-in";
  await opened.page.waitForSelector(`[data-screen="${screen}"]`);
  return opened;
}

export const screenOf = (page: Page) => page.locator("[data-screen]").first().getAttribute("data-screen");

/** The commands the page sent, in order, leaving out the shell's own start-up and polling calls. */
export async function sent(opened: OpenedPage, only?: string[]): Promise<{ cmd: string; args: unknown }[]> {
  const calls = await opened.host.calls();
  return calls.filter((c) => c.channel === "app" && (!only || only.includes(c.cmd))).map((c) => ({ cmd: c.cmd, args: c.args }));
}
