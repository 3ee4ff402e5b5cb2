// What the pages say about the machine they run on: the host's platform name and the folders
// where this platform keeps Velno's files, for texts that differ between Windows and Linux.
import { useEffect, useState } from "react";
import { userDataDir } from "../bindings";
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

/** Where the recordings and the logs live under the application-data folder, outside Windows. */
export function dataFolders(dataDir: string): { recordings: string; logs: string } {
  const base = dataDir.replace(/\/+$/, "");
  // The recordings sit in the account's own folder, whose name the pages do not know.
  return { recordings: `${base}/users/…/recordings/`, logs: `${base}/logs/` };
}
