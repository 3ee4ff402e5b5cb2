/*
 * POSIX forms of the file_ops calls: each wraps one system or C library call, passes paths as
 * their native bytes, and answers that call's result with errno as the call left it. Every open
 * asks for close-on-exec. sync_folder is the one call that closes a descriptor of its own, and it
 * restores errno so close cannot hide the fsync error.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/file_ops.hpp"

namespace velno::file_ops {

// native() is already the byte string, so any bytes round-trip and path_from_text never answers
// nullopt.
std::string path_text(const std::filesystem::path& path) { return path.native(); }

std::optional<std::filesystem::path> path_from_text(std::string_view text) {
  return std::filesystem::path{std::string{text}};
}

int open(const std::filesystem::path& path, OpenMode mode) {
  switch (mode) {
    case OpenMode::read: return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The mode is used only when the file is created, and the umask can narrow it; a truncated
    // existing file keeps its mode.
    case OpenMode::write_private: return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    case OpenMode::write_shared: return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    case OpenMode::append_private: return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    case OpenMode::create_new_private:
      // O_EXCL with O_CREAT fails with EEXIST for anything at the name, a dangling link included.
      return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  return -1;
}

long long read(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }

long long write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

long long write_at(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}

long long read_at(int fd, void* data, std::size_t size, std::uint64_t offset) {
  return ::pread(fd, data, size, static_cast<off_t>(offset));
}

int truncate(int fd, std::uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)); }

int sync(int fd) { return ::fsync(fd); }

int close(int fd) { return ::close(fd); }

int set_mode(int fd, std::filesystem::perms mode) {
  // Keeps only the 0777 bits, so set-id and sticky bits are never set.
  return ::fchmod(fd, static_cast<mode_t>(mode & std::filesystem::perms::all));
}

int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return std::rename(from.c_str(), to.c_str());
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS means the kernel or file system lacks the flag; any other error, EEXIST
  // included, is answered as it is.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: a second name fails on a taken one, then the first goes.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  // If unlink fails after link succeeded, both names hold the file and -1 is answered.
  return ::unlink(from.c_str());
}

int sync_folder(const std::filesystem::path& path) {
  // O_DIRECTORY makes a name that is not a folder fail with ENOTDIR.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int rc = ::fsync(fd);
  const int saved_errno = errno;
  ::close(fd);
  errno = saved_errno;
  return rc;
}

int make_private_dir(const std::filesystem::path& path) { return ::mkdir(path.c_str(), 0700); }

int identity_of(const std::filesystem::path& path, FileIdentity& out) {
  struct stat st {};
  // lstat, not stat, so a link gets its own identity rather than its target's.
  if (::lstat(path.c_str(), &st) != 0) return -1;
  out = FileIdentity{.device = static_cast<std::uint64_t>(st.st_dev), .index = static_cast<std::uint64_t>(st.st_ino)};
  return 0;
}

int remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()); }

// The "e" in the mode asks glibc for close-on-exec, matching the descriptors from open.
std::FILE* open_stream_for_reading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rbe"); }

std::FILE* stream_for_reading(int fd) { return ::fdopen(fd, "rb"); }

long long stream_file_size(std::FILE* stream) {
  struct stat st {};
  if (::fstat(::fileno(stream), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

int skip_in_stream(std::FILE* stream, std::uint64_t bytes) {
  // fseeko takes off_t, so offsets beyond the range of long still work.
  return ::fseeko(stream, static_cast<off_t>(bytes), SEEK_CUR);
}

}  // namespace velno::file_ops
