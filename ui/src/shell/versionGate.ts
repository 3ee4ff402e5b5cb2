// The version gate: an authorised call whose only purpose is to meet the service's refusal of an
// outdated application (kind "upgrade_required"). Its answer is not used.

export const GATE_INTERVAL_MS = 60_000;

/** One gate call; `onFailure` gets every rejection (the caller picks out "upgrade_required"). */
export function checkOnce(call: () => Promise<unknown>, onFailure: (error: unknown) => void): void {
  call().then(
    () => {},
    (error) => onFailure(error),
  );
}

/**
 * Runs the gate at once and then every 60 s until the answered function stops it. Calls are not
 * serialised: a slow one may overlap the next.
 */
export function startVersionGate(call: () => Promise<unknown>, onFailure: (error: unknown) => void): () => void {
  checkOnce(call, onFailure);
  const timer = setInterval(() => checkOnce(call, onFailure), GATE_INTERVAL_MS);
  return () => clearInterval(timer);
}
