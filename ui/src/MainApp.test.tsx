import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Settings } from "./bindings";
import { installBridge } from "./bridge";
import { MainApp } from "./MainApp";
import { swrCache } from "./services/useSwr";
import { screens, views, type SettingsOverlayProps, type ViewContext } from "./views";

/** The account block's button, whatever the name it shows. */
const accountButton = () => document.querySelector<HTMLButtonElement>(".account-button");


function addSplash() {
  const splash = document.createElement("div");
  splash.id = "splash";
  document.body.append(splash);
}

// A fake native host: the two message handlers and the event registry, shaped as the real host
// injects them, so the page runs through its real bridge.
type Answer = (args: Record<string, unknown>) => unknown;
type Call = { cmd: string; args: Record<string, unknown>; at: number };

type Held = { resolve: (value: unknown) => void; reject: (error: unknown) => void };

class FakeWindowHost {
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

const DEFAULT_SETTINGS = {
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

// Generous waits: the suite also runs beside hundreds of other tests on a loaded machine.
configure({ asyncUtilTimeout: 5000 });

let host: FakeWindowHost;
let errors: unknown[][];

beforeEach(() => {
  host = new FakeWindowHost();
  host.install();
  installBridge();
  localStorage.clear();
  errors = [];
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void errors.push(args));
});
afterEach(() => {
  cleanup();
  host.uninstall();
  for (const key of Object.keys(views)) delete views[key as keyof typeof views];
  for (const key of Object.keys(screens)) delete screens[key as keyof typeof screens];
  vi.restoreAllMocks();
  vi.useRealTimers();
  document.body.replaceChildren();
});

const shownScreen = () => document.querySelector<HTMLElement>("[data-screen]")?.dataset.screen;
const errorTexts = () => errors.map((e) => String(e[0]));

async function start(expected = "shell") {
  const view = render(<MainApp />);
  await waitFor(() => expect(shownScreen()).toBe(expected));
  // Event registrations answer asynchronously: let them arrive.
  await act(async () => {});
  return view;
}

function emit(name: string, payload: unknown) {
  act(() => host.emit(name, payload));
}

describe("start-up", () => {
  it("starts the six calls together and the platform query", async () => {
    await start();
    // The home view, mounted by the shell, fetches its own data; those calls aside.
    const viewCalls = ["history_list", "history_stats", "list_recording_dates", "list_recordings_for_date"];
    const shellCalls = host.calls.map((c) => c.cmd).filter((cmd) => !viewCalls.includes(cmd));
    expect(shellCalls.slice(0, 5).sort()).toEqual(
      ["get_settings", "hotkey_paused", "list_audio_devices", "recording_status", "session_status"].sort(),
    );
    // One for the resize zones, one for the start-up update's platform gate.
    expect(host.hostNamed("os:platform")).toHaveLength(2);
  });

  it("removes the splash once get_settings answers, also on failure", async () => {
    addSplash();
    host.fail("get_settings", { kind: "io", message: "disk" });
    await start();
    await waitFor(() => expect(document.getElementById("splash")?.classList.contains("is-hiding") ?? true).toBe(true));
    expect(errorTexts()).toContain("get_settings failed");
  });

  it("removes the splash after 4 s when nothing answers", async () => {
    vi.useFakeTimers();
    addSplash();
    host.hold("get_settings");
    render(<MainApp />);
    await act(async () => vi.advanceTimersByTime(3999));
    expect(document.getElementById("splash")?.classList.contains("is-hiding")).toBe(false);
    await act(async () => vi.advanceTimersByTime(1));
    expect(document.getElementById("splash")?.classList.contains("is-hiding")).toBe(true);
    await act(async () => vi.advanceTimersByTime(320));
    expect(document.getElementById("splash")).toBeNull();
  });

  it("logs a failed device list", async () => {
    host.fail("list_audio_devices", { kind: "unexpected", message: "x" });
    await start();
    await waitFor(() => expect(errorTexts()).toContain("list_audio_devices failed"));
  });
});

describe("screen choice", () => {
  it.each([
    ["signed out", () => host.answer("session_status", () => ({ logged_in: false, email: null, needs_onboarding: false })), "sign-in"],
    ["session_status failing", () => host.fail("session_status", { kind: "no_network", message: "x" }), "sign-in"],
    ["needs onboarding", () => host.answer("session_status", () => ({ logged_in: true, email: "a@b.es", needs_onboarding: true })), "onboarding"],
    ["signed in", () => {}, "shell"],
  ])("%s shows %s", async (_name, arrange, want) => {
    arrange();
    await start(want);
    if (want !== "shell") {
      expect(screen.getByRole("button", { name: "Pausar Velno" })).toBeTruthy();
      expect(screen.queryByRole("navigation")).toBeNull();
    } else {
      expect(accountButton()).not.toBeNull();
    }
  });

  it("shows the shell without an account block while session_status is slow", async () => {
    host.hold("session_status");
    await start("shell");
    expect(accountButton()).toBeNull();
    act(() => host.settle("session_status", { value: { logged_in: true, email: "ana@x.es", needs_onboarding: false } }));
    await waitFor(() => expect(accountButton()).not.toBeNull());
  });

  it("session-changed moves between the screens, and signing out empties the cache", async () => {
    await start("shell");
    swrCache.set("stats:global", { n: 1 });
    emit("session-changed", { logged_in: true, email: "a@b.es", needs_onboarding: true });
    expect(shownScreen()).toBe("onboarding");
    expect(swrCache.get("stats:global")).toEqual({ n: 1 });
    emit("session-changed", { logged_in: false, email: null, needs_onboarding: false });
    expect(shownScreen()).toBe("sign-in");
    expect(swrCache.size).toBe(0);
    emit("session-changed", { logged_in: true, email: "a@b.es", needs_onboarding: false });
    expect(shownScreen()).toBe("shell");
  });

  it.each([
    ["the shell", { logged_in: true, email: "a@b.es", needs_onboarding: false }],
    ["the sign-in screen", { logged_in: false, email: null, needs_onboarding: false }],
    ["the onboarding", { logged_in: true, email: "a@b.es", needs_onboarding: true }],
  ])("forced update replaces %s for good", async (_name, info) => {
    host.answer("session_status", () => info);
    host.fail("history_list", { kind: "upgrade_required", message: "Actualiza la aplicación" });
    await start(info.logged_in ? "forced-update" : "sign-in");
    if (!info.logged_in) {
      // The gate runs while signed in, and after each transcript.
      emit("transcribed", { result: { text: "x" } });
      await waitFor(() => expect(shownScreen()).toBe("forced-update"));
    }
    expect(host.named("history_list")[0].args).toEqual({ limit: 1, before: null, q: null });
    emit("session-changed", { logged_in: true, email: "a@b.es", needs_onboarding: false });
    emit("session-changed", { logged_in: false, email: null, needs_onboarding: false });
    expect(shownScreen()).toBe("forced-update");
  });

  it("ignores other gate failures", async () => {
    host.fail("history_list", { kind: "no_network", message: "x" });
    await start("shell");
    await waitFor(() => expect(host.named("history_list")).toHaveLength(1));
    await act(async () => {});
    expect(shownScreen()).toBe("shell");
  });

  it("renders a view through its slot, and an empty area for an empty slot or an unknown id", async () => {
    views.perfil = (c) => (
      <button type="button" onClick={() => c.navigate("constructor")}>
        vista de perfil
      </button>
    );
    await start();
    const content = document.querySelector<HTMLElement>(".shell-content")!;
    expect(content.textContent).toBe("");
    fireEvent.click(screen.getByRole("button", { name: "Perfil" }));
    expect(content.textContent).toBe("vista de perfil");
    fireEvent.click(screen.getByRole("button", { name: "vista de perfil" }));
    expect(content.dataset.view).toBe("constructor");
    expect(content.textContent).toBe("");
  });
});

describe("events", () => {
  let seen: ViewContext | null;
  beforeEach(() => {
    seen = null;
    const capture = (c: ViewContext) => {
      seen = c;
      return null;
    };
    views.home = capture;
    views.buzon = capture;
    views.comentarios = capture;
  });

  it("recording and the last transcript follow the capture events", async () => {
    await start();
    fireEvent.click(screen.getByRole("button", { name: "Historial" }));
    emit("recording-started", { uuid: "u1" });
    expect(seen?.recording).toBe(true);
    const result = { text: "hola" };
    emit("transcribed", { result });
    expect(seen?.lastTranscript).toEqual(result);
    emit("recording-stopped", { result: {} });
    expect(seen?.recording).toBe(false);
    emit("recording-started", { uuid: "u2" });
    expect(seen?.lastTranscript).toBeNull();
  });

  it("a transcript runs the version gate once more", async () => {
    await start();
    await waitFor(() => expect(host.named("history_list")).toHaveLength(1));
    emit("transcribed", { result: { text: "x" } });
    expect(host.named("history_list")).toHaveLength(2);
  });

  it("recording_status answering a capture starts as recording", async () => {
    host.answer("recording_status", () => ({ uuid: "u", started_at: "x" }));
    await start();
    fireEvent.click(screen.getByRole("button", { name: "Historial" }));
    await waitFor(() => expect(seen?.recording).toBe(true));
  });

  it("the notes shortcut does nothing while the comments flag is off", async () => {
    await start();
    emit("note-shortcut-pressed", {});
    expect(document.querySelector<HTMLElement>(".shell-content")?.dataset.view).toBe("home");
  });

  it("the notes shortcut opens the comments view and bumps its focus signal, also when it shows already", async () => {
    localStorage.setItem("velno.lab.comentarios", "1");
    await start();
    emit("note-shortcut-pressed", {});
    expect(document.querySelector<HTMLElement>(".shell-content")?.dataset.view).toBe("comentarios");
    expect(seen?.notesFocusSignal).toBe(1);
    emit("note-shortcut-pressed", {});
    expect(seen?.notesFocusSignal).toBe(2);
  });

  it("turning the comments flag off leaves the comments view for home", async () => {
    localStorage.setItem("velno.lab.comentarios", "1");
    await start();
    fireEvent.click(screen.getByRole("button", { name: "Comentarios" }));
    localStorage.removeItem("velno.lab.comentarios");
    act(() => void window.dispatchEvent(new Event("velno-lab-changed")));
    expect(document.querySelector<HTMLElement>(".shell-content")?.dataset.view).toBe("home");
    expect(screen.queryByRole("button", { name: "Comentarios" })).toBeNull();
  });

  it("the pause state follows hotkey-status-changed", async () => {
    await start();
    emit("hotkey-status-changed", { paused: true });
    expect(screen.getByRole("button", { name: "Reanudar la escucha" })).toBeTruthy();
    emit("hotkey-status-changed", { paused: false });
    expect(screen.getByRole("button", { name: "Silenciar la escucha (pausar atajos)" })).toBeTruthy();
  });

  it("removes its handlers when it unmounts", async () => {
    const view = await start();
    view.unmount();
    await act(async () => {});
    // Nothing listens any more: emitting reaches no handler and throws nothing.
    expect(() => host.emit("recording-started", { uuid: "x" })).not.toThrow();
    expect((host as unknown as { listeners: Map<string, Set<unknown>> }).listeners.get("recording-started")?.size ?? 0).toBe(0);
  });
});

describe("settings write-back through the overlay", () => {
  let overlay: SettingsOverlayProps | null;
  beforeEach(() => {
    overlay = null;
    screens.settings = (props) => {
      overlay = props;
      return <div role="dialog">ajustes</div>;
    };
  });

  async function openOverlay() {
    await start();
    await waitFor(() => expect(host.named("get_settings")).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Ajustes" }));
    await waitFor(() => expect(overlay?.settings).not.toBeNull());
  }

  it("a run of patches makes one write of the whole object", async () => {
    await openOverlay();
    vi.useFakeTimers();
    act(() => overlay!.patch({ theme: "dark" }));
    expect(overlay!.settings?.theme).toBe("dark");
    await act(async () => vi.advanceTimersByTime(300));
    act(() => overlay!.patch({ autostart: true }));
    await act(async () => vi.advanceTimersByTime(399));
    expect(host.named("update_settings")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(host.named("update_settings").map((c) => c.args)).toEqual([
      { newSettings: { ...DEFAULT_SETTINGS, theme: "dark", autostart: true } },
    ]);
  });

  it.each([
    ["a patch it cannot read", false, "Ctrl+Space"],
    ["a chord it cannot register", true, "Ctrl+KeyQ"],
  ])("after a refused write (%s) the copy shows what is stored", async (_name, storesFirst, inEffect) => {
    let stored: Settings = { ...DEFAULT_SETTINGS } as Settings;
    host.answer("get_settings", () => stored);
    host.answer("update_settings", (args) => {
      if (storesFirst) stored = args.newSettings as Settings;
      throw { kind: "config", message: "refused" };
    });
    await openOverlay();
    act(() => overlay!.patch({ hotkey: "Ctrl+KeyQ" }));
    // The first read, the read before the write, and the read after the refusal.
    await waitFor(() => expect(host.named("get_settings")).toHaveLength(3));
    await waitFor(() => expect(overlay!.settings?.hotkey).toBe(inEffect));
    expect(errorTexts()).toContain("update_settings failed");
  });

  it("a session installed reads the settings again before the next write", async () => {
    let stored = { ...DEFAULT_SETTINGS };
    host.answer("get_settings", () => stored);
    await openOverlay();
    stored = { ...stored, last_seen_review_version: 3 };
    emit("session-changed", { logged_in: true, email: "a@b.es", needs_onboarding: false });
    await waitFor(() => expect(host.named("get_settings")).toHaveLength(2));
    await waitFor(() => expect(overlay!.settings?.last_seen_review_version).toBe(3));
    act(() => overlay!.patch({ theme: "dark" }));
    await waitFor(() => expect(host.named("update_settings")).toHaveLength(1));
    expect(host.named("update_settings")[0].args.newSettings).toMatchObject({ last_seen_review_version: 3, theme: "dark" });
  });

  it("hands the overlay the devices and the account; its close clears the flag", async () => {
    host.answer("list_audio_devices", () => [{ name: "USB", is_default: false }]);
    await openOverlay();
    expect(overlay!.devices).toEqual([{ name: "USB", is_default: false }]);
    expect(overlay!.account).toEqual({ name: "Lucia", email: "lucia@example.es" });
    act(() => overlay!.onClose());
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("sign-out, onboarding and the listening toggle", () => {
  it("signs out from the account menu, even when auth_logout fails; the next sign-in starts at home, the collapse kept", async () => {
    host.fail("auth_logout", { kind: "no_network", message: "x" });
    await start();
    fireEvent.click(screen.getByRole("button", { name: "Perfil" }));
    fireEvent.click(screen.getByRole("button", { name: "Cerrar menú" }));
    swrCache.set("k", 1);
    fireEvent.click(screen.getByRole("button", { name: "Cuenta" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Cerrar sesión" }));
    await waitFor(() => expect(shownScreen()).toBe("sign-in"));
    expect(host.named("auth_logout")).toHaveLength(1);
    expect(errorTexts()).toContain("auth_logout failed");
    expect(swrCache.size).toBe(0);
    emit("session-changed", { logged_in: true, email: "a@b.es", needs_onboarding: false });
    expect(document.querySelector<HTMLElement>(".shell-content")?.dataset.view).toBe("home");
    expect(screen.getByRole("button", { name: "Abrir menú" })).toBeTruthy();
  });

  it.each([
    ["from the settings overlay", "overlay"],
    ["by the service ending the session", "event"],
  ])("signed out %s, the next sign-in shows the first view with no overlay over it", async (_name, how) => {
    screens.settings = (props) => (
      <div role="dialog" aria-label="Ajustes">
        <button type="button" onClick={props.signOut}>
          Cerrar sesión
        </button>
      </div>
    );
    let signIn: ((s: { logged_in: boolean; email: string | null; needs_onboarding: boolean }) => void) | null = null;
    screens.signIn = ({ onSignedIn }) => {
      signIn = onSignedIn;
      return null;
    };
    await start();
    fireEvent.click(screen.getByRole("button", { name: "Analíticas" }));
    fireEvent.click(screen.getByRole("button", { name: "Ajustes" }));
    if (how === "overlay") fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Cerrar sesión" }));
    else emit("session-changed", { logged_in: false, email: null, needs_onboarding: false });
    await waitFor(() => expect(shownScreen()).toBe("sign-in"));
    act(() => signIn!({ logged_in: true, email: "lucia.nueva@example.es", needs_onboarding: false }));
    expect(shownScreen()).toBe("shell");
    expect(document.querySelector<HTMLElement>(".shell-content")?.dataset.view).toBe("home");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("the sign-in screen's callback takes the session", async () => {
    host.answer("session_status", () => ({ logged_in: false, email: null, needs_onboarding: false }));
    let signIn: ((s: { logged_in: boolean; email: string | null; needs_onboarding: boolean }) => void) | null = null;
    screens.signIn = ({ onSignedIn }) => {
      signIn = onSignedIn;
      return null;
    };
    await start("sign-in");
    act(() => signIn!({ logged_in: true, email: "eva@x.es", needs_onboarding: true }));
    expect(shownScreen()).toBe("onboarding");
  });

  it("ends the onboarding after two failed completions, reads the settings and shows the finale", async () => {
    host.answer("session_status", () => ({ logged_in: true, email: "a@b.es", needs_onboarding: true }));
    host.fail("auth_complete_onboarding", { kind: "no_network", message: "x" });
    let exit: (() => void) | null = null;
    screens.onboarding = ({ onExit }) => {
      exit = onExit;
      return null;
    };
    const finales: string[] = [];
    screens.finale = ({ variant }) => {
      finales.push(variant);
      return <div>finale</div>;
    };
    await start("onboarding");
    await waitFor(() => expect(host.named("get_settings")).toHaveLength(1));
    act(() => exit!());
    await waitFor(() => expect(shownScreen()).toBe("shell"));
    expect(host.named("auth_complete_onboarding")).toHaveLength(2);
    expect(errorTexts()).toEqual(
      expect.arrayContaining(["auth_complete_onboarding falló (intento 1)", "auth_complete_onboarding falló (intento 2)"]),
    );
    expect(host.named("get_settings")).toHaveLength(2);
    expect(finales).toContain("marca");
  });

  it("the listening toggle sends the opposite and takes the answer; a failure changes nothing", async () => {
    await start();
    fireEvent.click(screen.getByRole("button", { name: "Silenciar la escucha (pausar atajos)" }));
    await screen.findByRole("button", { name: "Reanudar la escucha" });
    expect(host.named("set_hotkey_paused").map((c) => c.args)).toEqual([{ paused: true }]);
    host.fail("set_hotkey_paused", { kind: "unexpected", message: "x" });
    fireEvent.click(screen.getByRole("button", { name: "Reanudar la escucha" }));
    await waitFor(() => expect(errorTexts()).toContain("set_hotkey_paused failed"));
    expect(screen.getByRole("button", { name: "Reanudar la escucha" })).toBeTruthy();
  });
});

describe("each account's own name and switches", () => {
  const nav = () => screen.getByRole("navigation");
  const commentsButton = () => screen.queryByRole("button", { name: "Comentarios" });
  let signIn: ((s: { logged_in: boolean; email: string | null; needs_onboarding: boolean }) => void) | null;
  beforeEach(() => {
    signIn = null;
    screens.signIn = ({ onSignedIn }) => {
      signIn = onSignedIn;
      return null;
    };
  });
  async function signOut() {
    fireEvent.click(accountButton()!);
    fireEvent.click(screen.getByRole("menuitem", { name: "Cerrar sesión" }));
    await waitFor(() => expect(shownScreen()).toBe("sign-in"));
  }
  const signInAs = (email: string) => act(() => signIn!({ logged_in: true, email, needs_onboarding: false }));

  it("the next account sees its own name, not the last one's; each gets its own back", async () => {
    host.answer("session_status", () => ({ logged_in: true, email: "marta@example.es", needs_onboarding: false }));
    localStorage.setItem("velno.profile.name", "Marta");
    localStorage.setItem("velno.lab.comentarios", "1");
    await start();
    expect(screen.getByRole("button", { name: "Marta" })).toBe(accountButton());
    expect(commentsButton()).not.toBeNull();

    await signOut();
    signInAs("lucia.nueva@example.es");
    expect(shownScreen()).toBe("shell");
    expect(screen.getByRole("button", { name: "Lucia.nueva" })).toBe(accountButton());
    expect(document.body.textContent).not.toContain("Marta");
    expect(commentsButton()).toBeNull();
    expect(within(nav()).getByRole("button", { name: "Inicio" }).getAttribute("aria-current")).toBe("page");
    expect(localStorage.getItem("velno.profile.name")).toBeNull();

    // Lucía names herself; Marta, back, finds her own name and switch, and Lucía hers after her.
    act(() => {
      localStorage.setItem("velno.profile.name", "Lucía");
      window.dispatchEvent(new Event("velno-name-changed"));
    });
    await signOut();
    signInAs("Marta@Example.es");
    expect(screen.getByRole("button", { name: "Marta" })).toBe(accountButton());
    expect(commentsButton()).not.toBeNull();
    await signOut();
    signInAs("lucia.nueva@example.es");
    expect(screen.getByRole("button", { name: "Lucía" })).toBe(accountButton());
    expect(commentsButton()).toBeNull();
  });

  it("a name nobody owns yet (the session restored at start takes it) is dropped at a fresh sign-in", async () => {
    host.answer("session_status", () => ({ logged_in: false, email: null, needs_onboarding: false }));
    localStorage.setItem("velno.profile.name", "Marta");
    await start("sign-in");
    signInAs("lucia.nueva@example.es");
    expect(screen.getByRole("button", { name: "Lucia.nueva" })).toBe(accountButton());
    expect(localStorage.getItem("velno.profile.name")).toBeNull();
  });
});

describe("chrome", () => {
  it("drags by the bar, maximizes on its double click, and leaves presses on buttons alone", async () => {
    await start();
    const bar = document.querySelector(".title-bar")!;
    // A press that does not move before its release drags nothing.
    fireEvent.mouseDown(bar, { button: 0, detail: 1 });
    fireEvent.mouseUp(bar, { button: 0 });
    fireEvent.mouseMove(bar, { buttons: 0 });
    // A press, then a move with the button held: the host drags, once.
    fireEvent.mouseDown(bar, { button: 0, detail: 1 });
    fireEvent.mouseMove(bar, { buttons: 1 });
    fireEvent.mouseMove(bar, { buttons: 1 });
    fireEvent.mouseUp(bar, { button: 0 });
    fireEvent.mouseDown(bar, { button: 0, detail: 2 });
    fireEvent.mouseDown(bar, { button: 2, detail: 1 });
    fireEvent.mouseMove(bar, { buttons: 2 });
    fireEvent.mouseDown(screen.getByRole("button", { name: "Cerrar menú" }), { button: 0, detail: 2 });
    fireEvent.mouseDown(screen.getByRole("button", { name: "Notificaciones" }), { button: 0, detail: 1 });
    fireEvent.mouseMove(bar, { buttons: 1 });
    await act(async () => {});
    expect(host.hostCalls.filter((c) => c.cmd.startsWith("window:") && c.cmd !== "window:is_maximized").map((c) => c.cmd)).toEqual([
      "window:start_dragging",
      "window:toggle_maximize",
    ]);
  });

  it("reads the maximized state at mount and after each resize", async () => {
    let maximized = true;
    host.hostAnswer("window:is_maximized", () => maximized);
    await start();
    await screen.findByRole("button", { name: "Restaurar" });
    maximized = false;
    emit("host:window-resized", { width: 980, height: 660 });
    await screen.findByRole("button", { name: "Maximizar" });
    fireEvent.click(screen.getByRole("button", { name: "Maximizar" }));
    fireEvent.click(screen.getByRole("button", { name: "Minimizar" }));
    fireEvent.click(screen.getByRole("button", { name: "Cerrar" }));
    await act(async () => {});
    expect(host.hostCalls.map((c) => c.cmd).filter((c) => /toggle|minimize|close/.test(c))).toEqual([
      "window:toggle_maximize",
      "window:minimize",
      "window:close",
    ]);
  });

  it.each([
    ["linux", 8],
    ["windows", 0],
  ])("on %s shows %i resize zones", async (platform, count) => {
    host.hostAnswer("os:platform", () => platform);
    await start();
    await act(async () => {});
    const zones = document.querySelectorAll<HTMLElement>(".resize-zone");
    expect(zones).toHaveLength(count);
    if (count) {
      fireEvent.mouseDown(document.querySelector(".resize-zone.is-southeast")!, { button: 0 });
      await act(async () => {});
      expect(host.hostNamed("window:start_resize_dragging").map((c) => c.args)).toEqual([{ direction: "SouthEast" }]);
    }
  });

  it("the sidebar marks the current view, collapses, and shows the comments button only with the flag", async () => {
    await start();
    const nav = screen.getByRole("navigation");
    expect(within(nav).getAllByRole("button").map((b) => b.textContent)).toEqual([
      "Inicio", "Historial", "Analíticas", "Perfil", "Diccionario", "Inyecciones",
    ]);
    expect(within(nav).getByRole("button", { name: "Inicio" }).getAttribute("aria-current")).toBe("page");
    fireEvent.click(within(nav).getByRole("button", { name: "Diccionario" }));
    expect(within(nav).getByRole("button", { name: "Diccionario" }).getAttribute("aria-current")).toBe("page");
    expect(within(nav).getByRole("button", { name: "Inicio" }).getAttribute("aria-current")).toBeNull();
    expect(screen.queryByRole("button", { name: "Comentarios" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Cerrar menú" }));
    expect(within(nav).getByRole("button", { name: "Perfil" }).getAttribute("data-tooltip")).toBe("Perfil");
    expect(screen.getByRole("button", { name: "Velno" }).textContent).toBe("V.");
    localStorage.setItem("velno.lab.comentarios", "1");
    act(() => void window.dispatchEvent(new Event("velno-lab-changed")));
    const footer = document.querySelector(".sidebar-footer")!;
    expect([...footer.querySelectorAll("button")].map((b) => b.getAttribute("aria-label"))).toEqual(["Comentarios", "Ayuda", "Ajustes"]);
  });

  it("the account menu opens above the button and closes on Escape and on a press outside", async () => {
    localStorage.setItem("velno.profile.name", "lucía");
    await start();
    // Named by the name it shows.
    const button = screen.getByRole("button", { name: "lucía" });
    expect(button).toBe(accountButton());
    expect(button.textContent).toBe("Llucía");
    fireEvent.click(button);
    const menu = screen.getByRole("menu");
    expect(menu.textContent).toContain("lucia@example.es");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(button);
    fireEvent.mouseDown(screen.getByRole("menu"));
    expect(screen.queryByRole("menu")).not.toBeNull();
    fireEvent.mouseDown(document.querySelector(".shell-content")!);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("the popover opens with its empty list and closes on Escape and outside presses, also on the bar's controls", async () => {
    await start();
    const bell = screen.getByRole("button", { name: "Notificaciones" });
    expect(bell.querySelector(".icon-button-dot")).toBeNull();
    fireEvent.click(bell);
    const dialog = screen.getByRole("dialog", { name: "Notificaciones" });
    expect(dialog.textContent).toBe("NotificacionesTodo en orden.Te aviso aquí si algo necesita tu atención.");
    expect(bell.className).toContain("is-active");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(bell);
    fireEvent.mouseDown(screen.getByRole("button", { name: "Silenciar la escucha (pausar atajos)" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(bell);
    fireEvent.click(bell);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("the minimal title bar keeps and toggles its own pause state", async () => {
    host.answer("session_status", () => ({ logged_in: false, email: null, needs_onboarding: false }));
    host.answer("hotkey_paused", () => true);
    await start("sign-in");
    await screen.findByRole("button", { name: "Reanudar Velno" });
    fireEvent.click(screen.getByRole("button", { name: "Reanudar Velno" }));
    await screen.findByRole("button", { name: "Pausar Velno" });
    expect(host.named("set_hotkey_paused").map((c) => c.args)).toEqual([{ paused: false }]);
    emit("hotkey-status-changed", { paused: true });
    expect(screen.getByRole("button", { name: "Reanudar Velno" })).toBeTruthy();
    host.fail("set_hotkey_paused", "no");
    fireEvent.click(screen.getByRole("button", { name: "Reanudar Velno" }));
    await waitFor(() => expect(errorTexts()).toContain("set_hotkey_paused failed"));
    expect(screen.getByRole("button", { name: "Reanudar Velno" })).toBeTruthy();
  });
});
