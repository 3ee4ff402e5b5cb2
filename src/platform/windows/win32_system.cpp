// The process and memory seam on Win32.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h.
#include <windows.h>

#include <cstring>

#include "common/system.hpp"

// mingw-w64 10's ws2ipdef.h lacks it; Windows 10 1703 and later take it. Remove once the
// headers define it.
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif

namespace velno::sys {

void wipe_bytes(void* data, std::size_t size) { SecureZeroMemory(data, size); }

std::optional<std::int32_t> local_utc_offset_seconds(std::time_t t) {
  std::tm local{};
  std::tm utc{};
  if (localtime_s(&local, &t) != 0 || gmtime_s(&utc, &t) != 0) return std::nullopt;
  // The same instant read as local and as UTC wall time: their difference is the offset.
  local.tm_isdst = 0;
  utc.tm_isdst = 0;
  const std::time_t local_as_utc = _mkgmtime(&local);
  const std::time_t utc_as_utc = _mkgmtime(&utc);
  if (local_as_utc == -1 || utc_as_utc == -1) return std::nullopt;
  return static_cast<std::int32_t>(local_as_utc - utc_as_utc);
}

// Windows has no SIGPIPE: a write to a closed pipe fails with an error.
void ignore_broken_pipes() {}

bool set_tcp_keepalive_probes(std::uintptr_t socket, int probes) {
  const DWORD count = static_cast<DWORD>(probes);
  return setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&count),
                    sizeof count) == 0;
}

// The process heap is one heap for every thread, and it gives its free pages back itself.
void bound_heap_arenas(int) {}

void release_free_heap() {}

}  // namespace velno::sys
