// Virtual time for a paste, and the journal its fakes share: every step is written down with
// the milliseconds elapsed when it happened ("360 clipboard write_text «hola»"), so that a
// test reads the whole order and timing of a paste in one list. Sleeping only moves the clock.
#pragma once

#include <chrono>
#include <cstdint>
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
};

}  // namespace velno::testing
