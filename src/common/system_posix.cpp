/*
 * The POSIX and glibc versions of the sys calls: explicit_bzero, tm_gmtoff from localtime_r,
 * SIG_IGN for SIGPIPE, TCP_KEEPCNT, mallopt and malloc_trim.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <malloc.h>
#include <string.h>  // explicit_bzero: not removed by the optimiser like a plain memset
#include <csignal>

#include "common/system.hpp"

namespace velno::sys {

void wipe_bytes(void* data, std::size_t size) { explicit_bzero(data, size); }

std::optional<std::int32_t> local_utc_offset_seconds(std::time_t t) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  // East positive as tm_gmtoff reports it: UTC+2 gives 7200.
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

bool set_tcp_keepalive_probes(std::uintptr_t socket, int probes) {
  return setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
}

void bound_heap_arenas(int count) { mallopt(M_ARENA_MAX, count); }

void release_free_heap() { malloc_trim(0); }

}  // namespace velno::sys
