import { useCallback, useEffect, useRef, useState } from "react";
import { getSettings, updateSettings, type Settings } from "../bindings";
import { SettingsWriteBack, type SettingsPatch } from "./settingsWriteBack";

/**
 * The shell's settings copy: read when the shell mounts (`onFirstRead` runs once that read
 * settles, whatever its outcome), patched by the settings overlay, read again on request.
 */
export function useSettingsCopy(onFirstRead: () => void): {
  settings: Settings | null;
  patch: (patch: SettingsPatch) => void;
  read: () => void;
} {
  const [settings, setSettings] = useState<Settings | null>(null);
  const copy = useRef<SettingsWriteBack | null>(null);
  const firstRead = useRef(onFirstRead);
  firstRead.current = onFirstRead;

  useEffect(() => {
    const current = new SettingsWriteBack({ getSettings, updateSettings }, setSettings);
    copy.current = current;
    void current.read().then(() => firstRead.current());
    return () => {
      current.dispose();
      copy.current = null;
    };
  }, []);

  const patch = useCallback((p: SettingsPatch) => copy.current?.patch(p), []);
  const read = useCallback(() => void copy.current?.read(), []);
  return { settings, patch, read };
}
