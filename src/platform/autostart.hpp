// Starting the application with the user's session: the entry that launches it hidden.
#pragma once

#include <string>

#include <tl/expected.hpp>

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
};

}  // namespace velno::platform
