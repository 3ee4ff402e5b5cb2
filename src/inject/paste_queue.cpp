#include "inject/paste_queue.hpp"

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

runtime::Task<void> PasteQueue::drain(runtime::Runtime& runtime) {
  for (;;) {
    std::optional<Item> item;
    {
      std::lock_guard lock{mutex_};
      if (items_.empty()) {
        draining_ = false;
        co_return;
      }
      item.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    auto work = [this, text = std::move(item->text)] { return injector_.paste(text); };
    auto outcome = co_await runtime.spawn_blocking(std::move(work));
    (void)item->reply.send(std::move(outcome));  // a gone receiver: its task was dropped
  }
}

}  // namespace velno::inject
