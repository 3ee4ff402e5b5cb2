// The waits of a paste: a clock and a synchronous sleep, injected so that tests run a paste in
// virtual time. The paste runs on a blocking-pool thread, where sleeping is allowed.
#pragma once

#include <chrono>

namespace velno::inject {

class Sleeper {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~Sleeper() = default;
  virtual Clock::time_point now() = 0;
  /// Blocks the calling thread for `duration`.
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

/// Real time. Any thread.
class SteadySleeper final : public Sleeper {
 public:
  Clock::time_point now() override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

}  // namespace velno::inject
