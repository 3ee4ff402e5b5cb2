import { useCallback, useEffect, useRef, useState } from "react";
import { getSettings, updateSettings, type Settings } from "../bindings";
import { saveFailureText } from "./saveFailure";
import { SettingsWriteBack, type SettingsPatch } from "./settingsWriteBack";

/**
 * The shell's settings copy: read when the shell mounts (`onFirstRead` runs once that read
 * settles, whatever its outcome), patched by the settings overlay, read again on request.
 * `saveNotice` says why the last write could not be stored, until a later one is.
 */
export function useSettingsCopy(onFirstRead: () => void): {
  settings: Settings | null;
  patch: (patch: SettingsPatch) => void;
  read: () => void;
  saveNotice: string | null;
} {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [saveNotice, setSaveNotice] = useState<string | null>(null);
  const copy = useRef<SettingsWriteBack | null>(null);
  const firstRead = useRef(onFirstRead);
  firstRead.current = onFirstRead;

  useEffect(() => {
    const current = new SettingsWriteBack({ getSettings, updateSettings }, setSettings, undefined, (refusal) =>
      setSaveNotice(refusal === null ? null : saveFailureText(refusal)),
    );
    copy.current = current;
    void current.read().then(() => firstRead.current());
    return () => {
      current.dispose();
      copy.current = null;
    };
  }, []);

  const patch = useCallback((p: SettingsPatch) => copy.current?.patch(p), []);
  const read = useCallback(() => void copy.current?.read(), []);
  return { settings, patch, read, saveNotice };
}
