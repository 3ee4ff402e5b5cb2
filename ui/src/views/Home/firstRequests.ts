// The home is the first screen: its data is asked for as soon as the page script runs, while the
// splash is still being drawn, instead of once the view has mounted a few hundred milliseconds
// later. The view takes these requests over when it first mounts, so each datum is asked once.
import { fetchGlobalStats } from "../../services/statsFetch";
import { SWR_KEYS, swrCacheEpoch } from "../../services/useSwr";
import { fetchInbox } from "./inbox";

type Started = { request: Promise<unknown>; epoch: number };

const started = new Map<string, Started>();

/** Starts the home's requests (the bridge must be installed). Once, at the page script's start. */
export function startHomeRequests(): void {
  const requests: [string, () => Promise<unknown>][] = [
    [SWR_KEYS.bandejaReciente, fetchInbox],
    [SWR_KEYS.statsGlobal, fetchGlobalStats],
  ];
  for (const [key, fetch] of requests) {
    let request: Promise<unknown>;
    try {
      request = fetch();
    } catch (thrown) {
      request = Promise.reject(thrown);
    }
    // Its failure is handled by the view that takes it; one never taken is not an error.
    request.catch(() => {});
    started.set(key, { request, epoch: swrCacheEpoch() });
  }
}

/**
 * The request started for `key`, handed over once. None when none was started, it was taken,
 * or the cache was emptied since (a sign-out): its answer may belong to the account before.
 */
export function takeHomeRequest<T>(key: string): Promise<T> | undefined {
  const entry = started.get(key);
  started.delete(key);
  if (!entry || entry.epoch !== swrCacheEpoch()) return undefined;
  return entry.request as Promise<T>;
}
