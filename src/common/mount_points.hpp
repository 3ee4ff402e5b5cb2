// Folders the system is told to mount a drive on: a link into one whose drive is away finds
// it empty, and its file is not gone for that.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace velno {

/// The mount points an fstab text names: the second field of each line that is no comment,
/// with fstab's octal escapes ("\040" for a blank) decoded. Entries that mount no folder
/// ("none", "swap") are left out. Any thread.
std::vector<std::filesystem::path> fstab_mount_points(std::string_view text);

}  // namespace velno
