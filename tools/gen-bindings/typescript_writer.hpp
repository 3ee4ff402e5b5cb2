// Renders the pages' typed bindings (ui/src/bindings.ts) from the compiled-in command table:
// record types, event payloads and names, and one wrapper per command over an injected invoke;
// and the command methods over them (ui/src/ipcCommands.gen.ts).
#pragma once

#include <string>

namespace velno::gen_bindings {

/// The whole TypeScript module. Deterministic: the same table always gives the same bytes,
/// with "\n" line ends.
std::string render_typescript();

/// The `ipcCommands` module: one method per command over the bindings, answering the plain value
/// for commands that cannot fail and a {status, data} / {status, error} result for the others.
/// Deterministic, "\n" line ends.
std::string render_ipc_commands();

}  // namespace velno::gen_bindings
