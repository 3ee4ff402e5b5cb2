// A keyboard service that records every plan it is sent and answers how many records went in:
// all of them unless a scripted answer says otherwise. The focused window has no class unless
// the test gives it one.
#pragma once

#include <chrono>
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

  /// Answers what answer_windows() said (silent by default, at once: a stopped window), and
  /// writes the question to the journal.
  platform::WindowAnswer ask_window(const platform::FocusedWindow& window, std::chrono::milliseconds bound) override {
    const auto answer = window_answer_ ? window_answer_(window) : platform::WindowAnswer::silent;
    timeline_.note("keyboard ask_window " + std::to_string(window.id) + " bound " + std::to_string(bound.count()) +
                   " answered " + std::to_string(static_cast<int>(answer)));
    return answer;
  }

  /// The window that has the focus is of class `window`.
  void focus(platform::WindowClass window) { focused_ = platform::FocusedWindow{std::move(window), false}; }
  /// The window that has the focus is `window`.
  void focus(platform::FocusedWindow window) { focused_ = std::move(window); }
  /// The next send answers `accepted` (queued in order).
  void answer_next(std::size_t accepted) { answers_.push_back(accepted); }
  /// How windows answer when asked whether they handle their input.
  void answer_windows(std::function<platform::WindowAnswer(const platform::FocusedWindow&)> answer) {
    window_answer_ = std::move(answer);
  }
  /// Runs after each send: the focused application reacting to the keys.
  void on_send(std::function<void()> reaction) { on_send_ = std::move(reaction); }

  const std::vector<platform::KeyPlan>& plans() const { return plans_; }

 private:
  FakeSleeper& timeline_;
  std::deque<std::size_t> answers_;
  std::function<void()> on_send_;
  std::function<platform::WindowAnswer(const platform::FocusedWindow&)> window_answer_;
  std::optional<platform::FocusedWindow> focused_;
  std::vector<platform::KeyPlan> plans_;
};

}  // namespace velno::testing
