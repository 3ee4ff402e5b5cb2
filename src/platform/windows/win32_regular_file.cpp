// Regular files of the data folder on Win32: the file is opened as itself (a reparse point such
// as a symbolic link or junction is not followed) and its handle tells what it is before the
// CRT descriptor is made; opening never waits on a pipe.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "common/file_ops.hpp"
#include "common/regular_file.hpp"

namespace velno {

namespace {

AppError errno_error(int code) { return AppError::io(std::error_code{code, std::generic_category()}); }

AppError not_regular() { return AppError::io_text("not a regular file"); }

int errno_from_win32(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    default: return EIO;
  }
}

enum class Kind { regular, failed, link, directory, other };

struct Opened {
  Kind kind = Kind::failed;
  int fd = -1;    // with Kind::regular
  int error = 0;  // errno, with Kind::failed
};

Opened open_as_itself(const std::filesystem::path& path, bool for_update) {
  const DWORD access = for_update ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  // BACKUP_SEMANTICS lets a folder open, so that it is told apart from a refused file.
  HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {Kind::failed, -1, errno_from_win32(GetLastError())};
  BY_HANDLE_FILE_INFORMATION info{};
  Opened opened{Kind::other};
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) != 0) {
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      opened.kind = Kind::link;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      opened.kind = Kind::directory;
    } else {
      const int flags = (for_update ? _O_RDWR : _O_RDONLY) | _O_BINARY;
      const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
      if (fd >= 0) return {Kind::regular, fd};  // the descriptor owns the handle now
      opened = {Kind::failed, -1, EMFILE};
    }
  }
  CloseHandle(handle);
  return opened;
}

std::optional<SystemTime> from_file_time(const FILETIME& time) {
  // 100-nanosecond steps since 1601-01-01; the Unix epoch is 11644473600 s later.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  constexpr std::uint64_t kEpochTicks = 116444736000000000ULL;
  const auto since_epoch = std::chrono::nanoseconds{(static_cast<std::int64_t>(ticks - kEpochTicks)) * 100};
  return SystemTime{since_epoch};
}

}  // namespace

Result<UniqueFd> open_regular_file(const std::filesystem::path& path) {
  const Opened opened = open_as_itself(path, false);
  switch (opened.kind) {
    case Kind::regular: return UniqueFd{opened.fd};
    case Kind::failed: return fail(errno_error(opened.error));
    case Kind::directory: return fail(errno_error(EISDIR));
    case Kind::link:
    case Kind::other: break;
  }
  return fail(not_regular());
}

Result<UniqueFd> open_regular_file_for_update(const std::filesystem::path& path) {
  const Opened opened = open_as_itself(path, true);
  switch (opened.kind) {
    case Kind::regular: return UniqueFd{opened.fd};
    case Kind::failed: return fail(errno_error(opened.error));
    case Kind::link: return fail(errno_error(ELOOP));  // as O_NOFOLLOW reports it
    case Kind::directory:
    case Kind::other: break;
  }
  return fail(not_regular());
}

long long open_file_size(int fd) {
  const long long size = ::_filelengthi64(fd);
  return size < 0 ? -1 : size;
}

std::optional<SystemTime> regular_file_modified(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) == 0) return std::nullopt;
  constexpr DWORD kNotRegular = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
  if ((data.dwFileAttributes & kNotRegular) != 0) return std::nullopt;
  return from_file_time(data.ftLastWriteTime);
}

Result<void> refuse_links_below(const std::filesystem::path& base, const std::filesystem::path& path) {
  std::filesystem::path at = base;
  const std::filesystem::path rest = path.lexically_relative(base);
  for (const auto& part : rest) {
    if (part.empty() || part == ".") continue;
    at /= part;
    const DWORD attributes = GetFileAttributesW(at.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};  // what does not exist yet cannot lead elsewhere
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return fail(AppError::config("refusing a symbolic link inside the data folder"));
    }
  }
  return {};
}

}  // namespace velno
