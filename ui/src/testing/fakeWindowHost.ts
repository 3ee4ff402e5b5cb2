// A fake native host for page tests under happy-dom: the two message handlers and the event
// registry, shaped as the real host injects them, so the page runs through its real bridge.

type Answer = (args: Record<string, unknown>) => unknown;
export type Call = { cmd: string; args: Record<string, unknown>; at: number };

type Held = { resolve: (value: unknown) => void; reject: (error: unknown) => void };

export class FakeWindowHost {
  calls: Call[] = [];
  hostCalls: Call[] = [];
  private answers = new Map<string, Answer>();
  private hostAnswers = new Map<string, Answer>();
  private held = new Map<string, Held[]>();
  private heldNames = new Set<string>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor() {
    // What an untouched host answers.
    this.answer("get_settings", () => ({ ...DEFAULT_SETTINGS }));
    this.answer("update_settings", (args) => args.newSettings);
    this.answer("list_audio_devices", () => []);
    this.answer("recording_status", () => null);
    this.answer("session_status", () => ({ logged_in: true, email: "lucia@example.es", needs_onboarding: false }));
    this.answer("hotkey_paused", () => false);
    this.answer("set_hotkey_paused", (args) => args.paused);
    this.answer("history_list", () => ({ items: [], next_before: null }));
    this.answer("auth_logout", () => null);
    this.answer("auth_complete_onboarding", () => null);
    this.hostAnswer("os:platform", () => "linux");
    this.hostAnswer("window:is_maximized", () => false);
    for (const cmd of ["minimize", "toggle_maximize", "close", "start_dragging", "start_resize_dragging"]) {
      this.hostAnswer(`window:${cmd}`, () => null);
    }
  }

  /** Answers `cmd` with what `make` returns; a thrown value becomes the command's error. */
  answer(cmd: string, make: Answer): this {
    this.answers.set(cmd, make);
    return this;
  }
  fail(cmd: string, error: unknown): this {
    return this.answer(cmd, () => {
      throw error;
    });
  }
  hostAnswer(cmd: string, make: Answer): this {
    this.hostAnswers.set(cmd, make);
    return this;
  }
  /** Calls of `cmd` wait until `settle` answers them (with a value, or an error). */
  hold(cmd: string): this {
    this.heldNames.add(cmd);
    return this;
  }
  settle(cmd: string, outcome: { value: unknown } | { error: unknown }): void {
    this.heldNames.delete(cmd);
    for (const call of this.held.get(cmd) ?? []) {
      if ("value" in outcome) call.resolve(outcome.value);
      else call.reject(outcome.error);
    }
    this.held.delete(cmd);
  }

  emit(name: string, payload: unknown): void {
    for (const listener of [...(this.listeners.get(name) ?? [])]) listener(payload);
  }

  named(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }
  hostNamed(cmd: string): Call[] {
    return this.hostCalls.filter((c) => c.cmd === cmd);
  }

  install(): void {
    window.webkit = {
      messageHandlers: {
        velno: { postMessage: (message) => this.receive(message, this.calls, this.answers, false) },
        velnoHost: { postMessage: (message) => this.receive(message, this.hostCalls, this.hostAnswers, true) },
      },
    };
    window.__velnoEvents = {
      listen: (name, callback) => {
        let set = this.listeners.get(name);
        if (!set) this.listeners.set(name, (set = new Set()));
        set.add(callback);
        return () => set.delete(callback);
      },
    };
  }

  uninstall(): void {
    delete window.webkit;
    delete window.__velnoEvents;
  }

  private async receive(message: unknown, log: Call[], answers: Map<string, Answer>, host: boolean): Promise<string> {
    const { cmd, args } = message as { cmd: string; args: Record<string, unknown> };
    log.push({ cmd, args, at: Date.now() });
    const heldKey = host ? `host:${cmd}` : cmd;
    if (!host && this.heldNames.has(heldKey)) {
      try {
        const value = await new Promise((resolve, reject) => {
          const list = this.held.get(heldKey) ?? [];
          list.push({ resolve, reject });
          this.held.set(heldKey, list);
        });
        return JSON.stringify({ ok: true, value });
      } catch (error) {
        return JSON.stringify({ ok: false, error });
      }
    }
    const make = answers.get(cmd);
    if (!make) {
      return JSON.stringify({ ok: false, error: host ? `unknown host command ${cmd}` : `unknown command ${cmd}` });
    }
    try {
      return JSON.stringify({ ok: true, value: make(args) ?? null });
    } catch (error) {
      return JSON.stringify({ ok: false, error });
    }
  }
}

export const DEFAULT_SETTINGS = {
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
