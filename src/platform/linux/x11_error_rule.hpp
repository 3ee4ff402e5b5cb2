// Which trap an X error belongs to (x11_error_trap.hpp), apart from Xlib so that the rule is
// tested on its own: a display's requests are numbered, and every error names the request that
// failed.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace velno::platform::x11 {

/// A trap open on a display: the requests numbered `first_request` and later are its own.
struct OpenTrap {
  const void* display = nullptr;
  unsigned long first_request = 0;
};

/// The index in `open` (in the order the traps were opened) of the trap that an error of request
/// `request` on `display` belongs to: the last one opened on that display whose requests it is
/// among, so a trap opened inside another takes its own requests' errors and leaves the rest to
/// the outer one. nullopt when no trap on that display holds the request.
inline std::optional<std::size_t> trap_for_error(std::span<const OpenTrap> open, const void* display,
                                                 unsigned long request) {
  for (std::size_t i = open.size(); i-- > 0;) {
    if (open[i].display == display && request >= open[i].first_request) return i;
  }
  return std::nullopt;
}

}  // namespace velno::platform::x11
