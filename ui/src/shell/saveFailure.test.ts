import { describe, expect, it } from "vitest";
import { SAVE_FAILED, saveFailureText } from "./saveFailure";

describe("saveFailureText", () => {
  it.each([
    ["a full disk", { kind: "io", message: "I/O error: No space left on device (os error 28)" }, SAVE_FAILED.noSpace],
    ["a quota", { kind: "io", message: "I/O error: Disk quota exceeded (os error 122)" }, SAVE_FAILED.noSpace],
    ["a file size limit", { kind: "io", message: "I/O error: File too large (os error 27)" }, SAVE_FAILED.noSpace],
    ["no access", { kind: "io", message: "I/O error: Permission denied (os error 13)" }, SAVE_FAILED.noPermission],
    ["not permitted", { kind: "io", message: "I/O error: Operation not permitted (os error 1)" }, SAVE_FAILED.noPermission],
    ["a read-only file system", { kind: "io", message: "I/O error: Read-only file system (os error 30)" }, SAVE_FAILED.noPermission],
    ["a link into a folder not there", { kind: "io", message: "I/O error: No such file or directory (os error 2)" }, SAVE_FAILED.folderMissing],
    ["a file where a folder was", { kind: "io", message: "I/O error: Not a directory (os error 20)" }, SAVE_FAILED.folderMissing],
    ["another I/O error", { kind: "io", message: "I/O error: Input/output error (os error 5)" }, SAVE_FAILED.other],
    ["an I/O error without a number", { kind: "io", message: "I/O error: not a regular file" }, SAVE_FAILED.other],
    [
      "an autostart folder that refuses the entry",
      { kind: "io", message: "I/O error: autostart entry not changed: write /h/.config/autostart/v.desktop: I/O error: Permission denied (os error 13)" },
      SAVE_FAILED.autostartNoPermission,
    ],
    [
      "an autostart entry that cannot be removed",
      { kind: "io", message: "I/O error: autostart entry not changed: remove /h/.config/autostart/v.desktop: Read-only file system (os error 30)" },
      SAVE_FAILED.autostartNoPermission,
    ],
    [
      "an autostart entry on a full disk",
      { kind: "io", message: "I/O error: autostart entry not changed: write /h/.config/autostart/v.desktop: I/O error: No space left on device (os error 28)" },
      SAVE_FAILED.noSpace,
    ],
    [
      "an autostart entry without a number",
      { kind: "io", message: "I/O error: autostart entry not changed: no autostart folder: neither XDG_CONFIG_HOME nor HOME is an absolute path" },
      SAVE_FAILED.autostartOther,
    ],
    [
      "an autostart folder that refuses the entry and a chord another application holds",
      {
        kind: "io",
        message:
          "I/O error: autostart entry not changed: write /h/.config/autostart/v.desktop: I/O error: Permission denied (os error 13); register shortcut: taken",
      },
      `${SAVE_FAILED.autostartNoPermission} ${SAVE_FAILED.chordOther}`,
    ],
    [
      "an autostart entry without a number and a chord another application holds",
      {
        kind: "io",
        message:
          "I/O error: autostart entry not changed: no autostart folder; register shortcut: cannot register Alt+KeyD: another application holds this key combination (BadAccess)",
      },
      `${SAVE_FAILED.autostartOther} ${SAVE_FAILED.chordTaken}`,
    ],
    ["a chord that does not read", { kind: "config", message: "invalid configuration: unknown key" }, null],
    [
      "a chord another X client holds",
      { kind: "config", message: "invalid configuration: register shortcut: cannot register Alt+KeyD: another application holds this key combination (BadAccess)" },
      SAVE_FAILED.chordTaken,
    ],
    [
      "a chord another Windows program holds",
      { kind: "config", message: "invalid configuration: register shortcut: Alt+KeyD is taken by another application" },
      SAVE_FAILED.chordTaken,
    ],
    [
      "a chord whose key is not on the keyboard",
      { kind: "config", message: "invalid configuration: register shortcut: the key F24 is not on this keyboard" },
      SAVE_FAILED.chordOther,
    ],
    ["a page exception", new Error("boom"), null],
  ])("%s", (_name, error, text) => {
    expect(saveFailureText(error)).toBe(text);
  });
});
