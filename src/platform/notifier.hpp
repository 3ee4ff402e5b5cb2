// Desktop notifications: one title and one body handed to the desktop's notification service.
// Which outcomes deserve one, and their texts, belong to the dictation flow.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace velno::platform {

/// Any thread; calls are serialised by the adapter. show() returns once the service has
/// accepted or refused the notification: it never waits for the user to see or dismiss it.
/// Title and body are UTF-8 and passed on unchanged. An error is the service's own text.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual tl::expected<void, std::string> show(std::string_view title, std::string_view body) = 0;
};

}  // namespace velno::platform
