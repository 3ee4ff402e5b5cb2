// A keyboard service that records every plan it is sent and answers how many records went in:
// all of them unless a scripted answer says otherwise. The focused window has no class unless
// the test gives it one.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_sleeper.hpp"
#include "platform/keyboard.hpp"

namespace velno::testing {

class FakeKeyboard final : public platform::Keyboard {
 public:
  explicit FakeKeyboard(FakeSleeper& timeline) : timeline_{timeline} {}

  std::size_t send(std::span<const platform::KeyInput> plan) override {
    plans_.emplace_back(plan.begin(), plan.end());
    std::size_t accepted = plan.size();
    if (!answers_.empty()) {
      accepted = answers_.front();
      answers_.pop_front();
    }
    timeline_.note("keyboard send " + std::to_string(plan.size()) + " accepted " + std::to_string(accepted));
    if (on_send_) on_send_();
    return accepted;
  }

  std::optional<platform::FocusedWindow> focused_window() override { return focused_; }

  /// The window that has the focus is of class `window`.
  void focus(platform::WindowClass window) { focused_ = platform::FocusedWindow{std::move(window), false}; }
  /// The window that has the focus is `window`.
  void focus(platform::FocusedWindow window) { focused_ = std::move(window); }
  /// The next send answers `accepted` (queued in order).
  void answer_next(std::size_t accepted) { answers_.push_back(accepted); }
  /// Runs after each send: the focused application reacting to the keys.
  void on_send(std::function<void()> reaction) { on_send_ = std::move(reaction); }

  const std::vector<platform::KeyPlan>& plans() const { return plans_; }

 private:
  FakeSleeper& timeline_;
  std::deque<std::size_t> answers_;
  std::function<void()> on_send_;
  std::optional<platform::FocusedWindow> focused_;
  std::vector<platform::KeyPlan> plans_;
};

}  // namespace velno::testing
