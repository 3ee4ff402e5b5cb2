// The few process and memory calls whose form differs between platforms (one implementation
// file per platform), so that core files need no platform header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>

namespace velno::sys {

/// Overwrites `size` bytes with zeros in a way the optimiser keeps. Any thread.
void wipe_bytes(void* data, std::size_t size);
/// The local time zone's offset from UTC at `t` in seconds (east positive); nullopt when the
/// platform cannot tell. Any thread.
std::optional<std::int32_t> local_utc_offset_seconds(std::time_t t);
/// A write to a closed pipe or socket fails with an error instead of ending the process.
void ignore_broken_pipes();
/// Sets the TCP keep-alive probe count on a connected socket; false when refused.
bool set_tcp_keepalive_probes(std::uintptr_t socket, int probes);
/// Bounds how many heaps the allocator keeps for threads to `count`. Without a bound, every
/// thread that ever allocated may keep a heap of its own, and the memory freed in each stays
/// with the process. Call before any other thread starts.
void bound_heap_arenas(int count);
/// Hands the heaps' free memory back to the system. Any thread; costs a walk over the heaps.
void release_free_heap();

}  // namespace velno::sys
