#include "popup/window.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app.hpp"
#include "log.hpp"
#include "platform/main_loop.hpp"
#include "popup/state.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"

namespace velno::popup {

namespace {

using platform::Monitor;
using platform::PhysicalPosition;
using platform::PopupWindow;

constexpr std::string_view kTarget = "velno_lib::popup";
// The window's inner size, logical pixels, both ways.
constexpr std::uint32_t kLogicalSize = 240;
constexpr double kBottomMargin = 64.0;
// Every zone is grown by this many logical pixels on each side.
constexpr std::uint32_t kZoneGrowth = 20;

// Counts the shows that forced click-through on; the tracker compares it with what it saw.
std::atomic<std::uint64_t> g_forced_click_through{0};

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::int32_t saturate(double integral) {
  if (std::isnan(integral)) return 0;
  if (integral <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (integral >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(integral);
}

// First match wins; a failed query counts as no monitor.
std::optional<Monitor> placement_monitor(PopupWindow& window) {
  if (auto cursor = window.cursor_position()) {
    if (auto at = window.monitor_at(*cursor); at && *at) return **at;
  }
  if (auto current = window.current_monitor(); current && *current) return **current;
  if (auto primary = window.primary_monitor(); primary && *primary) return **primary;
  return std::nullopt;
}

// A lock whose holder failed counts as no zones.
std::vector<double> copy_zones(Guarded<std::vector<double>>& slot) {
  auto zones = slot.lock();
  if (zones.was_poisoned()) return {};
  return *zones;
}

}  // namespace

platform::PopupSpec popup_spec() {
  // A zone grown past the window's edge (a notice card is 210 px wide in the 240 px window and
  // stands 14 px above its bottom) takes its clicks there too.
  return platform::PopupSpec{.page = "popup.html",
                             .title = "Velno · grabación",
                             .width = kLogicalSize,
                             .height = kLogicalSize,
                             .click_reach = kZoneGrowth};
}

std::int32_t round_to_i32(double value) { return saturate(std::round(value)); }

std::int32_t truncate_to_i32(double value) { return saturate(std::trunc(value)); }

Result<void> ensure_popup_window(AppHandle& app) {
  if (app.popup.exists()) return {};
  if (auto created = app.popup.create(popup_spec()); !created) return fail(created.error());
  position_popup(app.popup);
  return {};
}

void show_popup(AppHandle& app) {
  if (auto ensured = ensure_popup_window(app); !ensured) {
    log::warn(kTarget, "popup window creation failed", {log::error(ensured.error())});
    return;
  }
  if (auto shown = app.popup.show(); !shown) {
    log::warn(kTarget, "failed to show popup window", {log::error(shown.error())});
  }
  if (auto through = app.popup.set_click_through(true); !through) {
    log::warn(kTarget, "popup: could not set ignore_cursor_events", {log::error(through.error())});
  }
  // After the forced state, so that a tracker seeing the count applies its own state last.
  g_forced_click_through.fetch_add(1);
  wake_hover_tracker();
}

void hide_popup(AppHandle& app) {
  if (!app.popup.exists()) return;
  if (auto hidden = app.popup.hide(); !hidden) {
    log::warn(kTarget, "failed to hide popup window", {log::error(hidden.error())});
  }
}

void position_popup(PopupWindow& window) {
  const std::optional<Monitor> monitor = placement_monitor(window);
  if (!monitor) return;
  const double scale = monitor->scale_factor;
  std::int64_t w = 0;
  std::int64_t h = 0;
  if (auto size = window.outer_size()) {
    w = size->width;
    h = size->height;
  } else {
    w = h = round_to_i32(static_cast<double>(kLogicalSize) * scale);
  }
  const std::int64_t margin = round_to_i32(kBottomMargin * scale);
  // Integer division truncating toward zero, as for a window wider than its monitor.
  const std::int64_t x = monitor->position.x + (std::int64_t{monitor->size.width} - w) / 2;
  const std::int64_t y = monitor->position.y + std::int64_t{monitor->size.height} - (h + margin);
  if (auto placed = window.set_position(PhysicalPosition{saturate(x), saturate(y)}); !placed) {
    log::warn(kTarget, "failed to position popup window", {log::error(placed.error())});
  }
}

bool cursor_hits_zone(std::span<const double> zones, PhysicalPosition window_origin, double scale, std::int32_t cx,
                      std::int32_t cy) {
  const std::int64_t m = round_to_i32(static_cast<double>(kZoneGrowth) * scale);
  for (std::size_t i = 0; i + 4 <= zones.size(); i += 4) {
    const std::int64_t left = std::int64_t{window_origin.x} - m + round_to_i32(zones[i] * scale);
    const std::int64_t top = std::int64_t{window_origin.y} - m + round_to_i32(zones[i + 1] * scale);
    const std::int64_t width = round_to_i32(zones[i + 2] * scale);
    const std::int64_t height = round_to_i32(zones[i + 3] * scale);
    if (left <= cx && cx < left + width + 2 * m && top <= cy && cy < top + height + 2 * m) return true;
  }
  return false;
}

HoverTracker::HoverTracker(PopupWindow& window) : HoverTracker{window, popup_zones(), hovering_flag()} {}

bool HoverTracker::pass() {
  if (!window_.exists()) return false;
  if (auto visible = window_.is_visible(); !visible || !*visible) {
    // Click-through stays as it is while hidden; the next show forces it on.
    hovering_.store(false);
    return false;
  }
  auto cursor = window_.cursor_position();
  if (!cursor) return true;
  if (auto at = window_.monitor_at(*cursor); at && *at) {
    if (monitor_ != **at) {
      monitor_ = **at;
      position_popup(window_);
    }
  }

  const bool old_value = hovering_.load();
  bool new_value = false;
  const std::vector<double> zones = copy_zones(zones_);
  // Without one complete zone nothing can be hit: the window's place and scale (a round trip to
  // the display each) are not asked for.
  if (zones.size() >= 4) {
    if (auto origin = window_.outer_position()) {
      const double scale = window_.scale_factor().value_or(1.0);
      new_value = cursor_hits_zone(zones, *origin, scale, truncate_to_i32(cursor->x), truncate_to_i32(cursor->y));
    }
  }

  const std::uint64_t shows = g_forced_click_through.load();
  const bool forced_since_last_pass = shows != shows_seen_;
  shows_seen_ = shows;
  if (new_value != old_value) {
    hovering_.store(new_value);
    (void)window_.set_click_through(!new_value);  // a failure is ignored; the next change retries
  } else if (forced_since_last_pass) {
    // A show forced click-through on whatever the cursor was over: apply the wanted state.
    (void)window_.set_click_through(!new_value);
  }
  return true;
}

namespace {

// The resting tracker's wait, ended only by a wake: while nothing is drawn, where the popup stands
// cannot be seen, and everything that draws (or changes the monitors) wakes it first. A wake while
// nobody waits is kept for the next wait, so none is lost between two waits.
struct IdleWait {
  std::mutex mutex;
  std::optional<runtime::Sender<bool>> waiter;
  bool woken = false;

  void wake() {
    std::optional<runtime::Sender<bool>> sender;
    {
      std::lock_guard lock{mutex};
      if (!waiter) {
        woken = true;
        return;
      }
      sender = std::exchange(waiter, std::nullopt);
    }
    (void)sender->send(true);
  }
};

IdleWait& idle_wait() {
  static IdleWait wait;
  return wait;
}

runtime::Task<void> wait_idle() {
  auto channel = runtime::oneshot<bool>();
  {
    IdleWait& wait = idle_wait();
    std::lock_guard lock{wait.mutex};
    if (std::exchange(wait.woken, false)) co_return;
    wait.waiter.emplace(std::move(channel.sender));
  }
  (void)co_await std::move(channel.receiver).receive();
}

struct TrackerOnLoop {
  explicit TrackerOnLoop(PopupWindow& window) : tracker{window} {}
  HoverTracker tracker;
  // Passes asked for since the last one began; a pass is queued or running while not 0.
  std::atomic<int> asked{0};
  std::atomic<bool> visible{true};  // as the last pass found it; a hidden popup shows nothing
};

}  // namespace

runtime::Task<void> popup_hover_tracker(AppHandle& app) {
  auto shared = std::make_shared<TrackerOnLoop>(app.popup);
  app.popup.watch_monitors(wake_hover_tracker);
  int closing_passes = 0;
  for (;;) {
    if (shared->visible.load() && popup_shows_something()) {
      closing_passes = kClosingPasses;
      co_await app.runtime.sleep_for(kHoverPeriod);
    } else if (closing_passes > 0) {
      --closing_passes;
      co_await app.runtime.sleep_for(kHoverPeriod);
    } else {
      co_await wait_idle();
    }
    // The whole pass runs on the window loop, where the window's queries are answered at once:
    // one trip to the loop a pass instead of one a query, and no trip back (nothing waits for
    // it). A pass still queued behind a busy loop is not doubled; one asked for while a pass
    // runs (it may have read the monitors before they changed) runs once more after it.
    if (shared->asked.fetch_add(1) > 0) continue;
    auto pass = [shared] {
      int seen = shared->asked.load();
      do {
        try {
          const bool visible = shared->tracker.pass();
          // Found shown after the tracker chose its wait from a hidden popup: it may be resting
          // while something shows.
          if (!shared->visible.exchange(visible) && visible) wake_hover_tracker();
        } catch (...) {  // an exception must not reach the loop (a C loop cannot carry it)
        }
      } while (!shared->asked.compare_exchange_strong(seen, 0));
    };
    app.main_loop.post(std::move(pass));
  }
}

void wake_hover_tracker() { idle_wait().wake(); }

bool popup_shows_something() {
  if (capturing_flag().load() || processing_flag().load() || hovering_flag().load()) return true;
  {
    auto notice = current_notice().lock();
    if (!notice.was_poisoned() && !notice->empty()) return true;
  }
  return copy_zones(popup_zones()).size() >= 4;
}

}  // namespace velno::popup
