#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace velno {

namespace {

AppError last_os_error() { return AppError::io(std::error_code{errno, std::generic_category()}); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_{fd} {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  /// Closes now so that a late write error (reported by close) is not lost.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace

Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path tmp = target;
  tmp += ".tmp";

  // Whatever holds the temporary name (a file of a killed save, or a link or FIFO planted
  // there) goes first: the new file is created afresh and never written through a link.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return fail(last_os_error());
  FileDescriptor file{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (file.get() < 0) return fail(last_os_error());
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // Flush before the rename: otherwise a crash can leave the target renamed but empty.
  if (::fsync(file.get()) != 0) return fail(last_os_error());
  if (file.close() != 0) return fail(last_os_error());

  if (std::rename(tmp.c_str(), target.c_str()) != 0) return fail(last_os_error());
  return {};
}

}  // namespace velno
