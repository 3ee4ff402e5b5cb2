#include "common/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

namespace velno {

namespace {

AppError errno_error(int code) { return AppError::io(std::error_code{code, std::generic_category()}); }

AppError not_regular() { return AppError::io_text("not a regular file"); }

}  // namespace

Result<UniqueFd> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
  UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)};
  if (fd.get() < 0) {
    // O_NOFOLLOW reports a link as ELOOP.
    if (errno == ELOOP) return fail(not_regular());
    return fail(errno_error(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_error(errno));
  // A folder keeps the error it always had; FIFOs, devices and sockets get their own text.
  if (S_ISDIR(st.st_mode)) return fail(errno_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(not_regular());
  // Reads of a regular file never block on its kind; clear the flag for callers that hand the
  // descriptor to stdio.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Result<UniqueFd> open_regular_file_for_update(const std::filesystem::path& path) {
  UniqueFd fd{::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)};
  if (fd.get() < 0) return fail(errno_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(not_regular());
  return fd;
}

long long open_file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

std::optional<SystemTime> regular_file_modified(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto since_epoch = std::chrono::seconds{st.st_mtim.tv_sec} + std::chrono::nanoseconds{st.st_mtim.tv_nsec};
  return SystemTime{std::chrono::duration_cast<SystemTime::duration>(since_epoch)};
}

Result<void> refuse_links_below(const std::filesystem::path& base, const std::filesystem::path& path) {
  std::filesystem::path at = base;
  const std::filesystem::path rest = path.lexically_relative(base);
  for (const auto& part : rest) {
    if (part.empty() || part == ".") continue;
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return {};  // what does not exist yet cannot lead elsewhere
    if (S_ISLNK(st.st_mode)) return fail(AppError::config("refusing a symbolic link inside the data folder"));
  }
  return {};
}

}  // namespace velno
