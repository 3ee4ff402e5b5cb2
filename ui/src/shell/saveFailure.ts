// What the settings page says when a change could not be stored: the native side answers a
// failed save, and an autostart entry that could not follow its switch, as an "io" error whose
// message ends with the system's error number; a dictation chord the desktop refused as a
// "config" error "register shortcut: …", or after the autostart's refusal when both failed.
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
  chordTaken: "No hemos podido cambiar el atajo: otra aplicación ya usa esa combinación. Sigue valiendo el de antes; prueba con otra.",
  chordOther: "No hemos podido cambiar el atajo: el sistema no nos deja usar esa combinación. Sigue valiendo el de antes; prueba con otra.",
} as const;

// How the native side begins the message when the autostart entry could not follow the switch
// (the rest of the settings were stored).
const AUTOSTART_NOT_CHANGED = "I/O error: autostart entry not changed: ";
// What follows the autostart's refusal when the dictation chord could not be registered either.
const CHORD_REFUSED_TOO = "; register shortcut: ";
// A chord refused alone.
const CHORD_REFUSED = "invalid configuration: register shortcut: ";
// How the desktop's shortcut service says that another program holds the chord (X11, Windows).
const HELD_ELSEWHERE = /another application holds|taken by another application/;

// POSIX numbers, which the Windows C library shares: no space, quota, file too large; then
// access denied, not permitted, read-only file system; then no such file or folder, not a
// folder (a link into a folder that is not there: a drive not mounted).
const NO_SPACE = new Set([28, 122, 27]);
const NO_PERMISSION = new Set([13, 1, 30]);
const FOLDER_MISSING = new Set([2, 20]);

/** The notice for a refused update_settings, or null when the refusal was no failed save nor a refused chord. */
export function saveFailureText(error: unknown): string | null {
  const info = toErrorInfo(error);
  if (info.kind === "config") return info.message.startsWith(CHORD_REFUSED) ? chordText(info.message.slice(CHORD_REFUSED.length)) : null;
  if (info.kind !== "io") return null;
  const both = info.message.startsWith(AUTOSTART_NOT_CHANGED) ? info.message.indexOf(CHORD_REFUSED_TOO) : -1;
  const own = both < 0 ? info.message : info.message.slice(0, both);
  const saved = ioText(info.message, own);
  // Both failed: the chord's notice follows the autostart's.
  return both < 0 ? saved : `${saved} ${chordText(info.message.slice(both + CHORD_REFUSED_TOO.length))}`;
}

function chordText(reason: string): string {
  return HELD_ELSEWHERE.test(reason) ? SAVE_FAILED.chordTaken : SAVE_FAILED.chordOther;
}

function ioText(message: string, own: string): string {
  const code = /\(os error (\d+)\)$/.exec(own);
  const number = code ? Number(code[1]) : NaN;
  if (NO_SPACE.has(number)) return SAVE_FAILED.noSpace;
  if (message.startsWith(AUTOSTART_NOT_CHANGED)) {
    return NO_PERMISSION.has(number) ? SAVE_FAILED.autostartNoPermission : SAVE_FAILED.autostartOther;
  }
  if (NO_PERMISSION.has(number)) return SAVE_FAILED.noPermission;
  if (FOLDER_MISSING.has(number)) return SAVE_FAILED.folderMissing;
  return SAVE_FAILED.other;
}
