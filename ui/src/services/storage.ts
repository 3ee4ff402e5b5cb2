// The page-storage keys and their guarded reads and writes. Local storage can be missing or
// throw (disabled, full, or refused for the origin): a failed read answers the default and a
// failed write changes nothing and announces nothing.

export const STORAGE_KEYS = {
  theme: "velno.theme",
  profileName: "velno.profile.name",
  labComentarios: "velno.lab.comentarios",
  labNotasCorrector: "velno.lab.notas-corrector",
  labLogoanim: "velno.lab.logoanim",
  labOnboardingFinale: "velno.lab.onboarding-finale",
  labHome: "velno.lab.home",
  labPerfil: "velno.lab.perfil",
  labHistorial: "velno.lab.historial",
  labAnaliticas: "velno.lab.analiticas",
  labDiccionario: "velno.lab.diccionario",
  labInyecciones: "velno.lab.inyecciones",
  /** The account (its e-mail, lower case) whose name and experiment switches the keys above hold. */
  accountOwner: "velno.account",
  /** The name and switches of the other accounts that used this window, by account. */
  otherAccounts: "velno.accounts",
  /** The running version for which a forced update already restarted without a newer one. */
  updateRestartedVersion: "velno.update.restarted-version",
} as const;

/** Window events dispatched after a successful write (page-internal, no detail). */
export const LAB_CHANGED_EVENT = "velno-lab-changed";
export const NAME_CHANGED_EVENT = "velno-name-changed";

/** The two experiment switches the settings can turn on. */
export type LabFlag = "comentarios" | "notas-corrector";

const LAB_FLAG_KEYS: Record<LabFlag, string> = {
  comentarios: STORAGE_KEYS.labComentarios,
  "notas-corrector": STORAGE_KEYS.labNotasCorrector,
};

// Even reading window.localStorage can throw (a SecurityError when storage is refused).
function storage(): Storage | null {
  try {
    return window.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The stored text of `key`, or null when absent or when storage fails. */
export function readStored(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Stores `value` under `key`; answers whether it was stored. */
export function writeStored(key: string, value: string): boolean {
  const store = storage();
  if (!store) return false;
  try {
    store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** Removes `key`; answers whether the removal went through. */
export function removeStored(key: string): boolean {
  const store = storage();
  if (!store) return false;
  try {
    store.removeItem(key);
    return true;
  } catch {
    return false;
  }
}

/** True only when the flag is stored as exactly "1". */
export function readLabFlag(flag: LabFlag): boolean {
  return readStored(LAB_FLAG_KEYS[flag]) === "1";
}

/** Stores "1" for on, removes the key for off, then announces the change when it went through. */
export function writeLabFlag(flag: LabFlag, on: boolean): void {
  const key = LAB_FLAG_KEYS[flag];
  const written = on ? writeStored(key, "1") : removeStored(key);
  if (written) window.dispatchEvent(new Event(LAB_CHANGED_EVENT));
}

/** The stored first name, or "" when none. */
export function readProfileName(): string {
  return readStored(STORAGE_KEYS.profileName) ?? "";
}

/** Stores the trimmed name, or removes the key when it is empty; announces a write that went through. */
export function writeProfileName(name: string): void {
  const trimmed = name.trim();
  const written = trimmed === "" ? removeStored(STORAGE_KEYS.profileName) : writeStored(STORAGE_KEYS.profileName, trimmed);
  if (written) window.dispatchEvent(new Event(NAME_CHANGED_EVENT));
}

// What of the page storage belongs to one account rather than to the machine.
type AccountState = { name?: string; lab?: LabFlag[] };

function accountState(): AccountState {
  const state: AccountState = {};
  const name = readProfileName();
  if (name !== "") state.name = name;
  const lab = (Object.keys(LAB_FLAG_KEYS) as LabFlag[]).filter(readLabFlag);
  if (lab.length > 0) state.lab = lab;
  return state;
}

function applyAccountState(state: AccountState | undefined): void {
  const name = typeof state?.name === "string" ? state.name.trim() : "";
  if (name === "") removeStored(STORAGE_KEYS.profileName);
  else writeStored(STORAGE_KEYS.profileName, name);
  const lab = Array.isArray(state?.lab) ? state.lab : [];
  for (const [flag, key] of Object.entries(LAB_FLAG_KEYS)) {
    if (lab.includes(flag as LabFlag)) writeStored(key, "1");
    else removeStored(key);
  }
}

function readOtherAccounts(): Map<string, AccountState> {
  try {
    const parsed: unknown = JSON.parse(readStored(STORAGE_KEYS.otherAccounts) ?? "{}");
    if (typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)) {
      return new Map(Object.entries(parsed as Record<string, AccountState>));
    }
  } catch {
    // an unreadable entry holds nothing worth keeping
  }
  return new Map();
}

/**
 * Makes the profile name and the experiment switches those of the account `email` signed in
 * with, so no account ever sees another's: the leaving account's are put aside and the
 * arriving account's, if it used this window before, come back. State that no account owns yet
 * (written before accounts were told apart) goes to the account restored at start-up when
 * `claimUnowned`, and is dropped when someone signs in afresh, as it may be someone else's.
 * Announces the name and the switches when they changed.
 */
export function switchPageAccount(email: string, claimUnowned: boolean): void {
  const id = email.trim().toLowerCase();
  if (id === "") return;
  const owner = readStored(STORAGE_KEYS.accountOwner);
  if (owner === id) return;
  if (owner === null && claimUnowned) {
    writeStored(STORAGE_KEYS.accountOwner, id);
    return;
  }
  const before = JSON.stringify(accountState());
  const others = readOtherAccounts();
  if (owner !== null) {
    const leaving = accountState();
    if (leaving.name !== undefined || leaving.lab !== undefined) others.set(owner, leaving);
    else others.delete(owner);
  }
  applyAccountState(others.get(id));
  others.delete(id);
  if (others.size > 0) writeStored(STORAGE_KEYS.otherAccounts, JSON.stringify(Object.fromEntries(others)));
  else removeStored(STORAGE_KEYS.otherAccounts);
  writeStored(STORAGE_KEYS.accountOwner, id);
  if (JSON.stringify(accountState()) !== before) {
    window.dispatchEvent(new Event(NAME_CHANGED_EVENT));
    window.dispatchEvent(new Event(LAB_CHANGED_EVENT));
  }
}
