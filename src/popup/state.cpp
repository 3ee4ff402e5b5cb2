#include "popup/state.hpp"

#include "popup/window.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/runtime.hpp"

namespace velno::popup {

Guarded<std::string>& current_notice() {
  static Guarded<std::string> notice;
  return notice;
}

Guarded<std::vector<double>>& popup_zones() {
  static Guarded<std::vector<double>> zones;
  return zones;
}

std::atomic<bool>& processing_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& hovering_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& capturing_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

namespace {

// Shared so that a nudge in flight keeps the sink it took alive while another one is set.
std::mutex g_sink_mutex;
std::shared_ptr<const std::function<void()>> g_sink;

}  // namespace

void set_processing(bool processing) {
  processing_flag().store(processing);
  nudge_popup();
}

void set_capturing(bool capturing) {
  capturing_flag().store(capturing);
  nudge_popup();
}

void nudge_popup() {
  wake_hover_tracker();
  std::shared_ptr<const std::function<void()>> sink;
  {
    std::lock_guard lock{g_sink_mutex};
    sink = g_sink;
  }
  if (sink) (*sink)();
}

namespace {

// Per kind: whether a frame is open (a nudge went out less than a frame ago) and whether a
// change came in it.
struct Framing {
  bool open = false;
  bool pending = false;
};
std::mutex g_framing_mutex;
std::array<Framing, 2> g_framing;

Framing& framing_of(NudgeKind kind) { return g_framing[static_cast<std::size_t>(kind)]; }

// Closes the kind's frame when the task that ends it is gone: also when the runtime drops it
// unrun, so that a later change is never held back by a frame nobody ends.
class FrameCloser {
 public:
  explicit FrameCloser(NudgeKind kind) : kind_{kind} {}
  FrameCloser(FrameCloser&& other) noexcept : kind_{other.kind_}, armed_{std::exchange(other.armed_, false)} {}
  FrameCloser(const FrameCloser&) = delete;
  FrameCloser& operator=(const FrameCloser&) = delete;
  FrameCloser& operator=(FrameCloser&&) = delete;
  ~FrameCloser() {
    if (!armed_) return;
    std::lock_guard lock{g_framing_mutex};
    framing_of(kind_) = Framing{};
  }
  NudgeKind kind() const { return kind_; }
  void disarm() { armed_ = false; }

 private:
  NudgeKind kind_;
  bool armed_ = true;
};

// While changes keep coming, one nudge per frame; the frame closes after a quiet one.
runtime::Task<void> end_frames(runtime::Runtime& runtime, FrameCloser closer) {
  for (;;) {
    co_await runtime.sleep_for(kNudgeFrame);
    {
      std::lock_guard lock{g_framing_mutex};
      Framing& framing = framing_of(closer.kind());
      if (!framing.pending) {
        // Closed here, under the lock: a change that comes next opens a new frame.
        framing.open = false;
        closer.disarm();
        co_return;
      }
      framing.pending = false;
    }
    nudge_popup();
  }
}

}  // namespace

void nudge_popup_per_frame(runtime::Runtime& runtime, NudgeKind kind) {
  {
    std::lock_guard lock{g_framing_mutex};
    Framing& framing = framing_of(kind);
    if (framing.open) {
      framing.pending = true;
      return;
    }
    framing.open = true;
  }
  nudge_popup();
  FrameCloser closer{kind};
  runtime.spawn(end_frames(runtime, std::move(closer)));
}

void set_popup_nudge_sink(std::function<void()> sink) {
  auto next = sink ? std::make_shared<const std::function<void()>>(std::move(sink)) : nullptr;
  std::lock_guard lock{g_sink_mutex};
  g_sink = std::move(next);
}

}  // namespace velno::popup
