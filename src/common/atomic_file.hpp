// Replacing a file as one step: readers see the old bytes or the new ones, never a mix, and a
// save that returned survives a crash or a power cut.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "error.hpp"

namespace velno {

/// Writes `bytes` to a temporary of its own beside `target` ("<name>.<random>.tmp", owner-only),
/// flushes it to disk, renames it over `target` and flushes the folder, so the rename is on disk
/// when this returns. The folder must exist. Saves of one target in this process run one at a
/// time; which content a caller saves, and in what order, is the caller's to keep. A failure leaves `target` as it was
/// and removes the temporary; a temporary of a killed save stays behind for the start-up clean-up ("*.tmp"). Failure:
/// `Io`. Blocks on the disk; any thread.
Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);
/// The same, and `check` runs once the temporary is on disk, right before the rename: when it
/// fails, nothing is replaced, the temporary is removed and its error is answered.
Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                     const std::function<Result<void>()>& check);
/// The same, and the new file gets the permission bits `mode` in place of owner-only (the
/// mode of the file it replaces, which is not the saver's to change).
Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                     const std::function<Result<void>()>& check, std::filesystem::perms mode);

/// Whether `name` is what replace_file_atomically names a temporary of a target called
/// `target_name` ("<target_name>.<16 lowercase hex digits>.tmp"). Any thread.
bool is_temporary_name_of(std::string_view target_name, std::string_view name);

}  // namespace velno
