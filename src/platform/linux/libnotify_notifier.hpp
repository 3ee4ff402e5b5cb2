// Desktop notifications through libnotify: the org.freedesktop.Notifications service on the
// session bus. <libnotify/notify.h> stays in the .cpp.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/notifier.hpp"

namespace velno::platform {

/// One per process: libnotify keeps the application name and its bus proxy globally. The bus
/// is first reached by the first show(), so building one never blocks.
class LibnotifyNotifier final : public Notifier {
 public:
  /// `app_name` is the application name every notification carries.
  explicit LibnotifyNotifier(std::string app_name) : app_name_{std::move(app_name)} {}
  ~LibnotifyNotifier() override;
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  /// Blocks on one D-Bus round trip (the bus's own time-out bounds it).
  tl::expected<void, std::string> show(std::string_view title, std::string_view body) override;

 private:
  std::mutex mutex_;  // libnotify's global state is not thread-safe
  std::string app_name_;
  bool initialised_ = false;
};

}  // namespace velno::platform
