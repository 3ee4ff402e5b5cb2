// Forced into the Windows build of the unit tests (never into the Linux one): the few POSIX
// spellings the shared test sources use, in their Windows CRT forms. Cases whose subject is
// POSIX itself (file modes, FIFOs, resource limits) skip on Windows with their reason.
#pragma once

#define _USE_MATH_DEFINES  // M_PI from <cmath>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

inline int setenv(const char* name, const char* value, int /*overwrite*/) { return _putenv_s(name, value); }
inline int setenv(const char* name, const wchar_t* value, int /*overwrite*/) {
  wchar_t wide_name[256] = {};
  for (int i = 0; name[i] != '\0' && i < 255; ++i) wide_name[i] = static_cast<wchar_t>(name[i]);
  return _wputenv_s(wide_name, value);
}
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
inline int stat(const wchar_t* path, struct stat* info) {
  struct _stat64 wide {};
  const int rc = _wstat64(path, &wide);
  info->st_mode = wide.st_mode;
  info->st_size = static_cast<_off_t>(wide.st_size);
  return rc;
}
// Windows has no FIFOs: the tests that plant one skip there; this keeps them compiling.
inline int mkfifo(const wchar_t* /*path*/, int /*mode*/) {
  errno = ENOSYS;
  return -1;
}
