// What the pages say about the machine they run on: the host's platform name and the folders
// where this platform keeps Velno's files, for texts that differ between Windows and Linux.
import { useEffect, useState } from "react";
import { userDataDir, userRecordingsDir } from "../bindings";
import { osPlatform } from "../bridge";

/** The host's platform name ("windows", "linux"…), or null until it answered or when it failed. */
export function useHostPlatform(): string | null {
  const [platform, setPlatform] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    osPlatform().then(
      (name) => live && setPlatform(name),
      (error: unknown) => console.error("os:platform failed", error),
    );
    return () => {
      live = false;
    };
  }, []);
  return platform;
}

/** The application-data folder as the host answers it, or null until then or when it failed. */
export function useDataDir(): string | null {
  const [dir, setDir] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    userDataDir().then(
      (path) => live && setDir(path),
      (error: unknown) => console.error("user_data_dir failed", error),
    );
    return () => {
      live = false;
    };
  }, []);
  return dir;
}

/**
 * The signed-in account's recordings folder as the host answers it: undefined until it answered,
 * null when it failed (no account is active).
 */
export function useRecordingsDir(): string | null | undefined {
  const [dir, setDir] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    userRecordingsDir().then(
      (path) => live && setDir(path),
      (error: unknown) => {
        console.error("user_recordings_dir failed", error);
        if (live) setDir(null);
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return dir;
}

/** A folder's path as the privacy text writes it: ending in the separator. */
export function folderText(dir: string): string {
  return `${dir.replace(/\/+$/, "")}/`;
}
