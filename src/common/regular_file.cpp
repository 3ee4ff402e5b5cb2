// The capped read of a regular file, the same on every platform: the opening and the size query
// are each platform's own (regular_file_posix.cpp, platform/windows/win32_regular_file.cpp).
#include "common/regular_file.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "common/file_ops.hpp"

namespace velno {

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, std::string_view what) {
  auto fd = open_regular_file(path);
  if (!fd) return fail(fd.error());
  const auto too_large = [&] {
    return fail(
        AppError::io_text(std::string{what} + " is larger than the limit of " + std::to_string(max_bytes) + " bytes"));
  };
  if (const long long size = open_file_size(fd->get()); size > 0 && static_cast<std::uint64_t>(size) > max_bytes) {
    return too_large();
  }
  std::string bytes;
  std::array<char, 16384> buffer{};
  for (;;) {
    const long long got = file_ops::read(fd->get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::io(std::error_code{errno, std::generic_category()}));
    }
    if (got == 0) break;
    // The file may grow after the size check.
    if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) return too_large();
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace velno
