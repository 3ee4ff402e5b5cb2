#include "inject/paste_queue.hpp"

#include <chrono>
#include <optional>
#include <utility>

namespace velno::inject {

runtime::Task<runtime::Joined<Result<PasteResult>>> PasteQueue::paste(runtime::Runtime& runtime, std::string text) {
  auto channel = runtime::oneshot<runtime::Joined<Result<PasteResult>>>();
  bool start = false;
  {
    std::lock_guard lock{mutex_};
    items_.push_back(Item{std::move(text), std::move(channel.sender)});
    start = !std::exchange(draining_, true);
  }
  if (start) runtime.spawn(drain(runtime));
  auto outcome = co_await std::move(channel.receiver).receive();
  if (!outcome)
    co_return runtime::Joined<Result<PasteResult>>{tl::unexpect, runtime::JoinError{"blocking task was cancelled"}};
  co_return std::move(*outcome);
}

namespace {

using namespace std::chrono_literals;

// A waiting Ctrl+V is watched in short turns, so that a new paste waits little behind it.
constexpr auto kWatchTurn = 500ms;

}  // namespace

bool PasteQueue::has_items() {
  std::lock_guard lock{mutex_};
  return !items_.empty();
}

runtime::Task<void> PasteQueue::drain(runtime::Runtime& runtime) {
  for (;;) {
    std::optional<Item> item;
    {
      std::lock_guard lock{mutex_};
      // Between pastes, a window whose Ctrl+V waits is watched, and a text left for the person:
      // when it is pasted at last, the person's clipboard comes back even if no other dictation
      // follows.
      if (items_.empty() && !injector_.has_waiting()) {
        draining_ = false;
        co_return;
      }
      if (!items_.empty()) {
        item.emplace(std::move(items_.front()));
        items_.pop_front();
      }
    }
    if (!item) {
      auto watch = [this] { return injector_.watch_unanswered(kWatchTurn, [this] { return has_items(); }); };
      if (!co_await runtime.spawn_blocking(std::move(watch))) {
        // The pool is stopping: nothing more is watched.
        std::lock_guard lock{mutex_};
        if (items_.empty()) {
          draining_ = false;
          co_return;
        }
      }
      continue;
    }
    auto work = [this, text = std::move(item->text)] { return injector_.paste(text); };
    auto outcome = co_await runtime.spawn_blocking(std::move(work));
    (void)item->reply.send(std::move(outcome));  // a gone receiver: its task was dropped
  }
}

}  // namespace velno::inject
