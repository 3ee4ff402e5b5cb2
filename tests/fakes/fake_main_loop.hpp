// The main loop of tests: post() queues work from any thread, and the test runs it on its own
// thread, which then plays the main thread. close() ends the loop: queued work is dropped
// unrun and later posts are dropped too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/main_loop.hpp"

namespace velno::testing {

class FakeMainLoop final : public platform::MainLoop {
 public:
  /// Any thread.
  void post(std::function<void()> work) override;

  // The two below run on the test's thread, which thereby plays the main thread.
  /// Runs queued work, including work posted meanwhile, until the queue is empty; the count run.
  std::size_t run_pending();
  /// Runs work as it is posted until `done()` holds; false when `timeout` passes first.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  /// Any thread. Drops the queued work (on the calling thread) and every later post.
  void close();

 private:
  bool run_one();  // false when nothing was queued

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
};

}  // namespace velno::testing
