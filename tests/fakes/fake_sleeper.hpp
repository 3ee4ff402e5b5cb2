// Virtual time for a paste, and the journal its fakes share: every step is written down with
// the milliseconds elapsed when it happened ("360 clipboard write_text «hola»"), so that a
// test reads the whole order and timing of a paste in one list. Sleeping only moves the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "inject/sleeper.hpp"

namespace velno::testing {

class FakeSleeper final : public inject::Sleeper {
 public:
  static constexpr Clock::time_point kStart = Clock::time_point{std::chrono::hours{1000}};

  Clock::time_point now() override { return kStart + elapsed_; }
  void sleep_for(std::chrono::milliseconds duration) override {
    elapsed_ += duration;
    sleeps_.push_back(duration);
    for (const auto& woken : on_wake_) woken();
  }

  /// Runs `woken` after every sleep: a fake whose scripted events happen as time passes.
  void on_wake(std::function<void()> woken) { on_wake_.push_back(std::move(woken)); }
  /// For the time `run` takes, the clock reads `at` (an event's own time, handled late).
  template <class Run>
  void as_at(std::chrono::milliseconds at, Run run) {
    const auto now = elapsed_;
    elapsed_ = at;
    run();
    elapsed_ = now;
  }

  std::chrono::milliseconds elapsed() const { return elapsed_; }
  const std::vector<std::chrono::milliseconds>& sleeps() const { return sleeps_; }

  /// Appends "<elapsed ms> <entry>" to the journal.
  void note(const std::string& entry) { journal_.push_back(std::to_string(elapsed_.count()) + " " + entry); }
  const std::vector<std::string>& journal() const { return journal_; }

 private:
  std::chrono::milliseconds elapsed_{0};
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::string> journal_;
  std::vector<std::function<void()>> on_wake_;
};

}  // namespace velno::testing
