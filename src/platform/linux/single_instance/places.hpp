// The claim's places: which folders may hold it, and when one is the user's own and private.
// (The public ones, instance_dir_for, runtime_folder_for, home_cache_folder and display_key,
// are declared in unix_single_instance.hpp.)
#pragma once

#include <cstdint>
#include <filesystem>

#include "error.hpp"

namespace velno::platform::single_instance {

/// `dir` when it is a real folder (not a symlink) owned by `uid` with mode 0700.
Result<std::filesystem::path> owned_and_private(const std::filesystem::path& dir, std::uint32_t uid);

/// `dir`, made with mode 0700 when missing, and used only when it is owned and private.
Result<std::filesystem::path> private_dir(const std::filesystem::path& dir, std::uint32_t uid);

}  // namespace velno::platform::single_instance
