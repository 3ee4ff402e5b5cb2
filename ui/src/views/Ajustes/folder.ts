import { userDataDir } from "../../bindings";
import { openPath } from "../../bridge";

/** Opens the application-data folder; a failure is only logged, under the caller's message. */
export async function openDataFolder(failureMessage: string): Promise<void> {
  try {
    await openPath(await userDataDir());
  } catch (error) {
    console.error(failureMessage, error);
  }
}
