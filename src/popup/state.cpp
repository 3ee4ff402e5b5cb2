#include "popup/state.hpp"

#include "popup/window.hpp"

#include <memory>
#include <mutex>
#include <utility>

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

namespace {

// Shared so that a nudge in flight keeps the sink it took alive while another one is set.
std::mutex g_sink_mutex;
std::shared_ptr<const std::function<void()>> g_sink;

}  // namespace

void set_processing(bool processing) {
  processing_flag().store(processing);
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

void set_popup_nudge_sink(std::function<void()> sink) {
  auto next = sink ? std::make_shared<const std::function<void()>>(std::move(sink)) : nullptr;
  std::lock_guard lock{g_sink_mutex};
  g_sink = std::move(next);
}

}  // namespace velno::popup
