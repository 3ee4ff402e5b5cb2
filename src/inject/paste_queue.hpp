// The order of pastes: one at a time, in the order they were asked for, each with its whole
// chain (keys, waits, fall-backs, restore). Two pastes at once would mix their clipboard
// writes and keys, losing one text and typing a stray key into the other.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "error.hpp"
#include "inject/paste.hpp"
#include "runtime/runtime.hpp"

namespace velno::inject {

/// A queue of pastes drained on the runtime's blocking pool by one task at a time, which also
/// watches a Ctrl+V still waiting in a window between pastes. Its lock guards only the queue,
/// never a paste.
class PasteQueue {
 public:
  explicit PasteQueue(Injector& injector) : injector_{injector} {}
  PasteQueue(const PasteQueue&) = delete;
  PasteQueue& operator=(const PasteQueue&) = delete;

  /// From a task of `runtime`. Queues a paste of `text` and resumes with its outcome once it
  /// has run, after every paste queued before it. A JoinError when the runtime stops first.
  runtime::Task<runtime::Joined<Result<PasteResult>>> paste(runtime::Runtime& runtime, std::string text);

 private:
  using Reply = runtime::Sender<runtime::Joined<Result<PasteResult>>>;
  struct Item {
    std::string text;
    Reply reply;
  };

  runtime::Task<void> drain(runtime::Runtime& runtime);
  bool has_items();

  Injector& injector_;
  std::mutex mutex_;
  std::deque<Item> items_;
  bool draining_ = false;
};

}  // namespace velno::inject
