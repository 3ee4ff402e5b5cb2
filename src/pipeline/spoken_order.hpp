// The order dictations were spoken in, kept for their pastes. Each transcription runs on its own,
// but a dictation's text is pasted only after the texts of the dictations stopped before it, so
// that texts land in the order they were spoken whichever answer comes first. An earlier
// dictation that fails, or whose task ends, lets the later ones go at once; one still being
// transcribed is waited for only so long (kEarlierTranscriptionBound).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/runtime.hpp"

namespace velno::pipeline {

/// How long a transcribed dictation waits for an earlier one still being transcribed: the upload's
/// connect time-out. By then an earlier upload that could not reach the service has failed (and
/// freed its followers); one still running is held by a slow answer, which the transfer allows
/// minutes, too long to keep a finished text from its window. That one lands after it.
inline constexpr std::chrono::seconds kEarlierTranscriptionBound{30};

class SpokenOrder {
  struct State;

 public:
  /// One dictation's place in the order. Ending it (done(), or its destruction when its task
  /// ends any way) lets the later ones go.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept = default;
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { done(); }

    /// Its transcription has ended with a text: a later dictation waits for its paste however
    /// long the transcription took. Any thread.
    void transcribed();
    /// Its text is pasted, or it has none (failed): the later ones go on. Any thread; once.
    void done();

    /// From a task on `runtime`: resumes once every earlier dictation is done, except those
    /// still being transcribed when `bound` has passed, which are not waited for any more.
    /// Answers how many were left so.
    runtime::Task<std::size_t> wait_for_earlier(runtime::Runtime& runtime, runtime::Duration bound);

   private:
    friend class SpokenOrder;
    Turn(std::shared_ptr<State> state, std::uint64_t number) : state_{std::move(state)}, number_{number} {}
    std::shared_ptr<State> state_;
    std::uint64_t number_ = 0;
  };

  SpokenOrder();
  /// At a dictation's stop, in the order of the stops. Any thread.
  Turn take();

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velno::pipeline
