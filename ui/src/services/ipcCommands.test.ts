import { afterEach, describe, expect, it } from "vitest";
import * as bindings from "../bindings";
import { setInvoke } from "../bindings";
import { ipcCommands } from "./ipcCommands";

type Sent = { cmd: string; args: Record<string, unknown> };

/** Routes the bindings to a fake that records each call and answers with `answer`. */
function fakeInvoke(answer: (sent: Sent) => Promise<unknown>) {
  const sent: Sent[] = [];
  setInvoke((cmd, args) => {
    sent.push({ cmd, args });
    return answer({ cmd, args });
  });
  return sent;
}

afterEach(() => setInvoke(() => Promise.reject(new Error("no fake bridge installed"))));

// The commands that cannot fail: their methods answer the plain value.
const PLAIN = [
  "ping",
  "appVersion",
  "hotkeyStatus",
  "hotkeyPaused",
  "popupShow",
  "popupHide",
  "popupSetConfig",
  "popupGetConfig",
  "popupAudioLevel",
  "popupProcessing",
  "popupHovering",
  "popupSetZones",
  "popupSetNotice",
  "popupGetNotice",
  "popupOpenApp",
];

describe("the shape of ipcCommands", () => {
  it("has one method per command, named like the command's binding", () => {
    const commandFunctions = Object.entries(bindings)
      .filter(([name, value]) => typeof value === "function" && name !== "setInvoke")
      .map(([name]) => name);
    expect(commandFunctions).toHaveLength(65);
    expect(Object.keys(ipcCommands).sort()).toEqual(commandFunctions.sort());
  });

  it.each([
    ["historyList", [30], "history_list", { limit: 30, before: null, q: null }],
    ["historyList", [5, "c1", "hola"], "history_list", { limit: 5, before: "c1", q: "hola" }],
    ["startInputMonitor", ["Micro USB"], "start_input_monitor", { deviceName: "Micro USB" }],
    ["setHotkeyPaused", [true], "set_hotkey_paused", { paused: true }],
    ["updateSettings", [{ theme: "dark" }], "update_settings", { newSettings: { theme: "dark" } }],
    ["personalizationUpdateInjection", ["i1", { keyword: null, expansion: null, enabled: false }], "personalization_update_injection", { id: "i1", patch: { keyword: null, expansion: null, enabled: false } }],
    ["popupSetZones", [[0, 0, 10, 10]], "popup_set_zones", { zones: [0, 0, 10, 10] }],
    ["ping", [], "ping", {}],
  ])("%s(%j) sends %s with %j", async (method, params, cmd, args) => {
    const sent = fakeInvoke(async () => null);
    await (ipcCommands as unknown as Record<string, (...p: unknown[]) => Promise<unknown>>)[method]!(...params);
    expect(sent).toEqual([{ cmd, args }]);
  });
});

describe("answers and failures", () => {
  const call = (method: string) => (ipcCommands as unknown as Record<string, () => Promise<unknown>>)[method]!();
  const appError = { kind: "no_network", message: "offline" };

  it.each(PLAIN)("%s resolves with the plain answer", async (method) => {
    fakeInvoke(async () => "value");
    await expect(call(method)).resolves.toBe("value");
  });

  it("every other method wraps its answer", async () => {
    fakeInvoke(async () => "value");
    const wrapped = Object.keys(ipcCommands).filter((method) => !PLAIN.includes(method));
    expect(wrapped).toHaveLength(50);
    for (const method of wrapped) {
      await expect(call(method), method).resolves.toEqual({ status: "ok", data: "value" });
    }
  });

  it.each(PLAIN)("%s lets a failure propagate", async (method) => {
    fakeInvoke(() => Promise.reject(appError));
    await expect(call(method)).rejects.toEqual(appError);
  });

  it.each([
    ["an answer", "sessionStatus", () => Promise.resolve({ logged_in: true }), { status: "ok", data: { logged_in: true } }],
    ["a null answer", "recordingStatus", () => Promise.resolve(null), { status: "ok", data: null }],
    ["an error value", "listAudioDevices", () => Promise.reject(appError), { status: "error", error: appError }],
    ["the bare text error of popup_dictate", "popupDictate", () => Promise.reject("no microphone"), { status: "error", error: "no microphone" }],
  ])("a wrapped method turns %s into a result", async (_name, method, answer, want) => {
    fakeInvoke(answer);
    await expect(call(method)).resolves.toEqual(want);
  });

  it.each([
    ["an exception of the host", "listAudioDevices", new Error("the native host is not available")],
    ["an argument-reading text for a command whose errors are objects", "sessionStatus", "missing field `limit`"],
    ["an object that is not an error value", "getSettings", { kind: "io" }],
    ["an exception for the text-error command", "popupDictate", new Error("host gone")],
  ])("a wrapped method rethrows %s", async (_name, method, failure) => {
    fakeInvoke(() => Promise.reject(failure));
    await expect(call(method)).rejects.toBe(failure);
  });
});
