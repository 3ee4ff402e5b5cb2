// Renders the pages' typed bindings (ui/src/bindings.ts) from the compiled-in command table:
// record types, event payloads and names, and one wrapper per command over an injected invoke.
#pragma once

#include <string>

namespace velno::gen_bindings {

/// The whole TypeScript module. Deterministic: the same table always gives the same bytes,
/// with "\n" line ends.
std::string render_typescript();

}  // namespace velno::gen_bindings
