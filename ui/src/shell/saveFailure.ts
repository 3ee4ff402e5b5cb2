// What the settings page says when a change could not be stored: the native side answers a
// failed save, and an autostart entry that could not follow its switch, as an "io" error whose
// message ends with the system's error number.
import { toErrorInfo } from "../services/errors";

export const SAVE_FAILED = {
  noSpace: "No hemos podido guardar el cambio: el disco está lleno. Lo dejamos como estaba; libera algo de espacio y vuelve a probar.",
  noPermission:
    "No hemos podido guardar el cambio: tu equipo no nos deja escribir en la carpeta de ajustes. Lo dejamos como estaba; revisa sus permisos y vuelve a probar.",
  folderMissing:
    "No hemos podido guardar el cambio: la carpeta de tus ajustes no está disponible. Lo dejamos como estaba; cuando vuelva a estar ahí (un disco conectado, por ejemplo), vuelve a probar.",
  other: "No hemos podido guardar el cambio por un error del disco. Lo dejamos como estaba; vuelve a probar en un momento.",
  autostartNoPermission:
    "No hemos podido guardar el cambio: tu equipo no nos deja escribir en la carpeta de arranque automático. Lo dejamos como estaba; revisa sus permisos y vuelve a probar.",
  autostartOther:
    "No hemos podido guardar el cambio: el arranque al iniciar el sistema no se ha podido cambiar. Lo dejamos como estaba; vuelve a probar en un momento.",
} as const;

// How the native side begins the message when the autostart entry could not follow the switch
// (the rest of the settings were stored).
const AUTOSTART_NOT_CHANGED = "I/O error: autostart entry not changed: ";
// What follows the autostart's refusal when the dictation chord could not be registered either.
const CHORD_REFUSED_TOO = "; register shortcut: ";

// POSIX numbers, which the Windows C library shares: no space, quota, file too large; then
// access denied, not permitted, read-only file system; then no such file or folder, not a
// folder (a link into a folder that is not there: a drive not mounted).
const NO_SPACE = new Set([28, 122, 27]);
const NO_PERMISSION = new Set([13, 1, 30]);
const FOLDER_MISSING = new Set([2, 20]);

/** The notice for a refused update_settings, or null when the refusal was no failed save. */
export function saveFailureText(error: unknown): string | null {
  const info = toErrorInfo(error);
  if (info.kind !== "io") return null;
  const both = info.message.startsWith(AUTOSTART_NOT_CHANGED) ? info.message.indexOf(CHORD_REFUSED_TOO) : -1;
  const own = both < 0 ? info.message : info.message.slice(0, both);
  const code = /\(os error (\d+)\)$/.exec(own);
  const number = code ? Number(code[1]) : NaN;
  if (NO_SPACE.has(number)) return SAVE_FAILED.noSpace;
  if (info.message.startsWith(AUTOSTART_NOT_CHANGED)) {
    return NO_PERMISSION.has(number) ? SAVE_FAILED.autostartNoPermission : SAVE_FAILED.autostartOther;
  }
  if (NO_PERMISSION.has(number)) return SAVE_FAILED.noPermission;
  if (FOLDER_MISSING.has(number)) return SAVE_FAILED.folderMissing;
  return SAVE_FAILED.other;
}
