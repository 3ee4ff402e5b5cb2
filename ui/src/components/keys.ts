// Which key a keyboard event names, as the pages' handlers compare it.
//
// WebKitGTK leaves `key` as "Unidentified" for some presses it does map a physical key for:
// Shift+Tab arrives with key "Unidentified" and code "Tab" (X sends ISO_Left_Tab). A handler that
// compares `key` alone misses those, so the named keys the pages react to are read from `code`
// whenever `key` says nothing.

/** The named keys the pages handle, by the physical key that carries them. */
const NAMED_BY_CODE: Readonly<Record<string, string>> = {
  Tab: "Tab",
  Escape: "Escape",
  Enter: "Enter",
  NumpadEnter: "Enter",
  ArrowUp: "ArrowUp",
  ArrowDown: "ArrowDown",
  ArrowLeft: "ArrowLeft",
  ArrowRight: "ArrowRight",
  Home: "Home",
  End: "End",
};

/** The event's key, or, when the engine left it unidentified, the named key its code carries. */
export function keyOf(event: { key: string; code: string }): string {
  if (event.key !== "" && event.key !== "Unidentified") return event.key;
  return Object.hasOwn(NAMED_BY_CODE, event.code) ? NAMED_BY_CODE[event.code] : event.key;
}
