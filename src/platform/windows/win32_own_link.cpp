// Links are not followed on Windows: their owner cannot be checked the way the POSIX form
// does, so a reparse point in place of the file is refused as before.
#include <windows.h>

#include "common/own_link.hpp"

namespace velno {

Result<std::filesystem::path> follow_own_link(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail(AppError::config("refusing a symbolic link: links are not followed on this system"));
  }
  return path;
}

}  // namespace velno
