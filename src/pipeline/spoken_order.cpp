/*
 * Keeps the dictations' turns in one numbered map under a mutex and lets a turn's task wait until
 * every lower-numbered turn has left it. take() hands out increasing numbers; transcribed() and
 * done() change or remove an entry and then wake every registered waiter. wait_for_earlier
 * registers a Wake and rescans the map at each wake. It arms a single timer at the bound, after
 * which earlier turns still transcribing are skipped. Every wait uses a fresh one-shot channel,
 * and a fire that comes before the wait is kept in `pending`, so no change between a scan and its
 * wait is lost.
 */
#include "pipeline/spoken_order.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <variant>

namespace velno::pipeline {
namespace {

/// Wakes one waiting task: at a change of the order, or at its bound. A wake while the task is
/// not waiting is kept for its next wait.
struct Wake {
  std::mutex mutex;
  bool pending = false;
  std::optional<runtime::Sender<std::monostate>> sender;

  // Arming with `pending` already set sends at once, so the receive completes immediately;
  // otherwise the sender is parked for the next fire.
  runtime::Receiver<std::monostate> arm() {
    auto channel = runtime::oneshot<std::monostate>();
    std::lock_guard lock{mutex};
    if (std::exchange(pending, false)) {
      (void)channel.sender.send({});
    } else {
      sender.emplace(std::move(channel.sender));
    }
    return std::move(channel.receiver);
  }

  // The sender is taken out under the lock but sent outside it; with no armed wait, the fire is
  // remembered as `pending`.
  void fire() {
    std::optional<runtime::Sender<std::monostate>> taken;
    {
      std::lock_guard lock{mutex};
      if (sender) {
        taken = std::move(sender);
        sender.reset();
      } else {
        pending = true;
      }
    }
    if (taken) (void)taken->send({});
  }
};

// Holds the Wake only weakly, so a timer outliving its wait keeps nothing alive and its fire is
// dropped.
runtime::Task<void> wake_at(runtime::Runtime& runtime, runtime::TimePoint deadline, std::weak_ptr<Wake> wake) {
  co_await runtime.sleep_until(deadline);
  if (auto alive = wake.lock()) alive->fire();
}

}  // namespace

struct SpokenOrder::State {
  enum class Stage : std::uint8_t { transcribing, transcribed };
  std::mutex mutex;
  // Numbers are never reused, so the map's ascending order is the order of the take() calls.
  std::uint64_t next = 0;
  std::map<std::uint64_t, Stage> pending;  // turns not done yet, by number
  std::vector<std::shared_ptr<Wake>> waiters;

  // Called without the lock: wakes every waiting task to look again.
  void wake_all() {
    std::vector<std::shared_ptr<Wake>> woken;
    {
      std::lock_guard lock{mutex};
      // The copy keeps every Wake alive while it fires, even if its waiter deregisters meanwhile.
      woken = waiters;
    }
    for (const auto& wake : woken) wake->fire();
  }
};

SpokenOrder::SpokenOrder() : state_{std::make_shared<State>()} {}

SpokenOrder::Turn SpokenOrder::take() {
  std::lock_guard lock{state_->mutex};
  const std::uint64_t number = state_->next++;
  state_->pending.emplace(number, State::Stage::transcribing);
  return Turn{state_, number};
}

// The turn being replaced is ended first, so its place cannot block the later turns forever.
SpokenOrder::Turn& SpokenOrder::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    done();
    state_ = std::move(other.state_);
    number_ = other.number_;
  }
  return *this;
}

void SpokenOrder::Turn::transcribed() {
  // A moved-from or ended turn has no state and changes nothing.
  if (!state_) return;
  {
    std::lock_guard lock{state_->mutex};
    if (auto it = state_->pending.find(number_); it != state_->pending.end()) it->second = State::Stage::transcribed;
  }
  state_->wake_all();
}

void SpokenOrder::Turn::done() {
  // The exchange makes every call after the first a no-op, including the destructor's after an
  // explicit done().
  const auto state = std::exchange(state_, nullptr);
  if (!state) return;
  {
    std::lock_guard lock{state->mutex};
    state->pending.erase(number_);
  }
  state->wake_all();
}

runtime::Task<std::size_t> SpokenOrder::Turn::wait_for_earlier(runtime::Runtime& runtime, runtime::Duration bound) {
  if (!state_) co_return 0;
  const std::shared_ptr<State> state = state_;
  const std::uint64_t number = number_;
  const auto wake = std::make_shared<Wake>();
  // The deadline is fixed once, so the bound counts from the start of the wait, not from each
  // wake.
  const runtime::TimePoint deadline = runtime.now() + bound;
  std::set<std::uint64_t> left;  // earlier ones no longer waited for
  bool timer = false;
  for (;;) {
    std::optional<runtime::Receiver<std::monostate>> receiver;
    bool start_timer = false;
    bool over = false;
    {
      std::lock_guard lock{state->mutex};
      bool waiting = false;
      bool transcribing = false;
      // The map is sorted, so the scan stops at this turn's own number.
      for (const auto& [earlier, stage] : state->pending) {
        if (earlier >= number) break;
        if (left.contains(earlier)) continue;
        waiting = true;
        transcribing = transcribing || stage == State::Stage::transcribing;
      }
      // Past the deadline, every earlier turn still transcribing goes to `left` and the map is
      // scanned again. Example: with 3 transcribing and 4 transcribed before 5, turn 5 then waits
      // only for 4's done() and answers 1.
      if (transcribing && runtime.now() >= deadline) {
        for (const auto& [earlier, stage] : state->pending) {
          if (earlier < number && stage == State::Stage::transcribing) left.insert(earlier);
        }
        continue;
      }
      if (!waiting) {
        std::erase(state->waiters, wake);
        over = true;
      } else if (std::find(state->waiters.begin(), state->waiters.end(), wake) == state->waiters.end()) {
        state->waiters.push_back(wake);
      }
      if (!over) {
        // Armed while still holding the state lock, so a change made after this scan either fires
        // the armed sender or sets `pending`.
        receiver.emplace(wake->arm());
        // The timer is started at most once, and only while something earlier is transcribing;
        // transcribed turns are waited for without a bound.
        start_timer = transcribing && !std::exchange(timer, true);
      }
    }
    if (over) co_return left.size();
    if (start_timer) runtime.spawn(wake_at(runtime, deadline, wake));
    (void)co_await std::move(*receiver).receive();
  }
}

}  // namespace velno::pipeline
