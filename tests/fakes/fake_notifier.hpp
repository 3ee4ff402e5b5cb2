// A notification service in memory: every notification recorded, each show able to fail.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/notifier.hpp"

namespace velno::testing {

class FakeNotifier final : public platform::Notifier {
 public:
  struct Shown {
    std::string title;
    std::string body;
    friend bool operator==(const Shown&, const Shown&) = default;
  };

  tl::expected<void, std::string> show(std::string_view title, std::string_view body) override {
    std::lock_guard lock{mutex_};
    if (failure_) return tl::unexpected{*failure_};
    shown_.push_back(Shown{std::string{title}, std::string{body}});
    return {};
  }

  /// Every later show fails with `error` (the service's text), as a switched-off service does.
  void refuse(std::string error) {
    std::lock_guard lock{mutex_};
    failure_ = std::move(error);
  }
  std::vector<Shown> shown() const {
    std::lock_guard lock{mutex_};
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<Shown> shown_;
};

}  // namespace velno::testing
