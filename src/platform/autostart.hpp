// Starting the application with the user's session: the entry that launches it hidden.
#pragma once

#include <cstddef>
#include <string>

#include <tl/expected.hpp>

#include "common/clock.hpp"

namespace velno::platform {

/// The adapter is built with the launch argument the entry passes ("--minimized"). Each call
/// looks at the system afresh; an error is the service's own text, for a log line. Main
/// thread (start-up and update_settings); calls block briefly on file work.
class Autostart {
 public:
  virtual ~Autostart() = default;
  /// Whether the entry exists now.
  virtual tl::expected<bool, std::string> is_enabled() = 0;
  /// Creates or rewrites the entry.
  virtual tl::expected<void, std::string> enable() = 0;
  /// Removes the entry; an entry already gone is success.
  virtual tl::expected<void, std::string> disable() = 0;
  /// Removes the temporaries that saves of the entry killed half-way left beside it, last
  /// written before `before`; nothing of another program or another user. How many.
  virtual tl::expected<std::size_t, std::string> remove_leftovers(SystemTime before) = 0;
};

}  // namespace velno::platform
