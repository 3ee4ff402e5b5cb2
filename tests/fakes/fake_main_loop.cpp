/*
 * Implements the test main loop as a mutex-guarded queue: post() fills it from any thread, and
 * run_one() takes one item at a time and runs it outside the lock, so work may post more.
 */
#include "fakes/fake_main_loop.hpp"

#include <algorithm>
#include <utility>

namespace velno::testing {

void FakeMainLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock{mutex_};
    if (!closed_) {
      queue_.push_back(std::move(work));
      posted_.notify_all();
      return;
    }
  }
  work = nullptr;  // an ended loop drops the work, outside the lock
}

bool FakeMainLoop::run_one() {
  std::function<void()> work;
  {
    std::lock_guard lock{mutex_};
    if (queue_.empty()) return false;
    work = std::move(queue_.front());
    queue_.pop_front();
  }
  work();
  return true;
}

std::size_t FakeMainLoop::run_pending() {
  std::size_t ran = 0;
  while (run_one()) ++ran;
  return ran;
}

bool FakeMainLoop::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + timeout;
  for (;;) {
    run_pending();
    if (done()) return true;
    const auto now = steady_clock::now();
    if (now >= deadline) return false;
    // Short slices: `done` may turn true without a post (a future set by a worker).
    std::unique_lock lock{mutex_};
    // Waits at most 2 ms, or up to the deadline if that is sooner, and wakes early when work is
    // posted.
    posted_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds{2}), [&] { return !queue_.empty(); });
  }
}

void FakeMainLoop::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock{mutex_};
    closed_ = true;
    // The swap moves the queued work into `dropped`, which is destroyed after the lock is
    // released, so the callables' destructors never run while mutex_ is held.
    dropped.swap(queue_);
    posted_.notify_all();
  }
}

}  // namespace velno::testing
