// The start-up splash of index.html: faded out once, then taken out of the document.

export const SPLASH_ID = "splash";
/** After the 280 ms fade of "is-hiding", with a margin. */
export const SPLASH_REMOVE_AFTER_MS = 320;

/** Fades the splash out and removes it; does nothing when it is gone or already fading. */
export function hideSplash(): void {
  const splash = document.getElementById(SPLASH_ID);
  if (!splash || splash.classList.contains("is-hiding")) return;
  splash.classList.add("is-hiding");
  setTimeout(() => splash.remove(), SPLASH_REMOVE_AFTER_MS);
}
