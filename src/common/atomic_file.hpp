// Replacing a file as one step: readers see the old bytes or the new ones, never a mix.
#pragma once

#include <filesystem>
#include <string_view>

#include "error.hpp"

namespace velno {

/// Writes `bytes` to the sibling named `target` + ".tmp" (replacing any earlier one), flushes
/// it to disk and renames it over `target`. The folder must exist. A failure leaves `target`
/// as it was (and maybe the ".tmp" sibling, which the next call replaces). Failure: `Io`.
Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace velno
