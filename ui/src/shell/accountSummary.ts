// What the account block and the settings' account tab show of the signed-in account.

export type AccountSummary = { name: string; email: string | null };

/**
 * The summary while signed in (none otherwise, also while the session is still unknown): the
 * stored profile name when not empty, else the e-mail's local part with its first character
 * upper-cased, else "Tu cuenta" when there is no e-mail.
 */
export function accountSummary(
  signedIn: boolean | null,
  email: string | null,
  storedName: string | null,
): AccountSummary | null {
  if (signedIn !== true) return null;
  return { name: storedName ? storedName : nameFromEmail(email), email: email ?? null };
}

function nameFromEmail(email: string | null): string {
  if (!email) return "Tu cuenta";
  const local = email.split("@")[0];
  const [first = "", ...rest] = Array.from(local);
  return first.toLocaleUpperCase("es") + rest.join("");
}

/** The avatar's letter: the name's first character upper-cased, "·" for an empty name. */
export function avatarLetter(name: string): string {
  const [first] = Array.from(name);
  return first === undefined ? "·" : first.toLocaleUpperCase("es");
}
