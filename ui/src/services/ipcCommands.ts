// The pages' typed command methods. The methods are generated from the command table into
// ipcCommands.gen.ts; this module is where the pages import them from.
export { ipcCommands, type Result } from "../ipcCommands.gen";
