// The file seam on the Windows CRT and Win32: wide-character paths, binary descriptors that
// child processes do not inherit, FlushFileBuffers (through _commit) and MoveFileExW.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>

#include "common/file_ops.hpp"
#include "platform/windows/wide_text.hpp"

namespace velno::file_ops {

namespace {

// errno for the Win32 errors these calls meet; the rest read as an I/O error.
int errno_from_win32(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_NAME: return EINVAL;
    default: return EIO;
  }
}

unsigned int clamp_count(std::size_t size) {
  return size > INT_MAX ? static_cast<unsigned int>(INT_MAX) : static_cast<unsigned int>(size);
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return platform::win::to_utf8(path.native()); }

// Never the narrow constructor: the C library reads 8-bit text in its own code page.
std::optional<std::filesystem::path> path_from_text(std::string_view text) {
  auto wide = platform::win::to_wide(text);
  if (!wide) return std::nullopt;
  return std::filesystem::path{std::move(*wide)};
}

namespace {

int open_as(const std::filesystem::path& path, OpenMode mode) {
  constexpr int kCommon = _O_BINARY | _O_NOINHERIT;
  switch (mode) {
    case OpenMode::read: return ::_wopen(path.c_str(), _O_RDONLY | kCommon);
    case OpenMode::write_private:
    case OpenMode::write_shared:
      // Windows has no owner-only mode bits: the folder's inherited ACL decides.
      return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | kCommon, _S_IREAD | _S_IWRITE);
    case OpenMode::append_private:
      return ::_wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | kCommon, _S_IREAD | _S_IWRITE);
    case OpenMode::create_new_private:
      // CREATE_NEW underneath: a link or anything else holding the name fails with EEXIST.
      return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | kCommon, _S_IREAD | _S_IWRITE);
  }
  errno = EINVAL;
  return -1;
}

}  // namespace

int open(const std::filesystem::path& path, OpenMode mode) {
  const int fd = open_as(path, mode);
  // Windows denies access where a folder holds the name: say what is there, as POSIX does.
  if (fd < 0 && errno == EACCES) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) errno = EISDIR;
  }
  return fd;
}

long long read(int fd, void* data, std::size_t size) { return ::_read(fd, data, clamp_count(size)); }

long long write(int fd, const void* data, std::size_t size) { return ::_write(fd, data, clamp_count(size)); }

long long write_at(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  const long long position = ::_telli64(fd);
  if (position < 0) return -1;
  if (::_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
  const long long written = ::_write(fd, data, clamp_count(size));
  const int saved = errno;
  if (::_lseeki64(fd, position, SEEK_SET) < 0) return -1;
  errno = saved;
  return written;
}

long long read_at(int fd, void* data, std::size_t size, std::uint64_t offset) {
  const long long position = ::_telli64(fd);
  if (position < 0) return -1;
  if (::_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
  const long long got = ::_read(fd, data, clamp_count(size));
  const int saved = errno;
  if (::_lseeki64(fd, position, SEEK_SET) < 0) return -1;
  errno = saved;
  return got;
}

int truncate(int fd, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(LLONG_MAX)) {
    errno = EINVAL;
    return -1;
  }
  const errno_t failed = ::_chsize_s(fd, static_cast<long long>(size));
  if (failed != 0) {
    errno = failed;
    return -1;
  }
  return 0;
}

// _commit is FlushFileBuffers on the descriptor's handle.
int sync(int fd) { return ::_commit(fd); }

int close(int fd) { return ::_close(fd); }

// A file's access is its folder's inherited ACL here: there is no mode to carry over.
int set_mode(int, std::filesystem::perms) { return 0; }

// rename_replace writes its rename through; a folder cannot be flushed on its own here.
int sync_folder(const std::filesystem::path&) { return 0; }

int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Write-through: the call returns once the rename itself is on the disk.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    errno = errno_from_win32(GetLastError());
    return -1;
  }
  return 0;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING a taken name fails (ERROR_ALREADY_EXISTS).
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
    errno = errno_from_win32(GetLastError());
    return -1;
  }
  return 0;
}

int make_private_dir(const std::filesystem::path& path) {
  // The new folder inherits the ACL of its parent (the user's profile: the user only).
  if (CreateDirectoryW(path.c_str(), nullptr) == 0) {
    errno = errno_from_win32(GetLastError());
    return -1;
  }
  return 0;
}

int identity_of(const std::filesystem::path& path, FileIdentity& out) {
  // No access asked: the handle only reads the volume and the file index, of a reparse point
  // itself rather than what it leads to, and of a folder as well.
  const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = errno_from_win32(GetLastError());
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL read = GetFileInformationByHandle(file, &info);
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (read == 0) {
    errno = errno_from_win32(error);
    return -1;
  }
  out = FileIdentity{.device = info.dwVolumeSerialNumber,
                     .index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return 0;
}

int remove_file(const std::filesystem::path& path) { return ::_wunlink(path.c_str()); }

std::FILE* open_stream_for_reading(const std::filesystem::path& path) { return ::_wfopen(path.c_str(), L"rbN"); }

std::FILE* stream_for_reading(int fd) { return ::_fdopen(fd, "rb"); }

long long stream_file_size(std::FILE* stream) {
  struct _stat64 st {};
  if (::_fstat64(::_fileno(stream), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

int skip_in_stream(std::FILE* stream, std::uint64_t bytes) {
  if (bytes > static_cast<std::uint64_t>(LLONG_MAX)) {
    errno = EINVAL;
    return -1;
  }
  return ::_fseeki64(stream, static_cast<long long>(bytes), SEEK_CUR);
}

}  // namespace velno::file_ops
