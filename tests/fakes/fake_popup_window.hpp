// A popup window in memory: geometry, monitors and cursor set by the test, every change
// recorded, and any operation able to fail. Test thread only.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/popup_window.hpp"

namespace velno::testing {

class FakePopupWindow final : public platform::PopupWindow {
 public:
  using Monitor = platform::Monitor;

  bool created = false;
  bool visible = false;
  bool click_through = false;
  std::optional<platform::PopupSpec> spec;
  platform::PhysicalPosition position;
  platform::PhysicalSize size{240, 240};
  double scale = 1.0;
  platform::CursorPosition cursor;
  std::vector<Monitor> monitors{Monitor{{0, 0}, {1920, 1080}, 1.0}};
  std::optional<std::size_t> primary = 0;  // index into monitors
  /// Operation names ("show", "outer_size", "monitor_at", ...) that answer an error.
  std::set<std::string, std::less<>> failing;

  /// What watch_monitors was given; the test calls it after changing `monitors`.
  std::function<void()> monitors_changed;

  /// Changes, in order: "create", "show", "hide", "position X,Y", "click-through on|off".
  std::vector<std::string> ops;
  /// Every call by name, queries included.
  std::vector<std::string> calls;
  /// Called with each call's name as it is made, before it answers: a test's way to change
  /// things while a caller is half-way through its queries.
  std::function<void(const std::string&)> on_call;

  bool exists() const override { return created; }
  Result<void> create(const platform::PopupSpec& s) override {
    if (auto f = check("create"); !f) return f;
    created = true;
    spec = s;
    ops.push_back("create");
    return {};
  }
  Result<void> show() override {
    return change("show", [&] { visible = true; });
  }
  Result<void> hide() override {
    return change("hide", [&] { visible = false; });
  }
  Result<bool> is_visible() override { return answer("is_visible", visible); }
  Result<platform::PhysicalPosition> outer_position() override { return answer("outer_position", position); }
  Result<platform::PhysicalSize> outer_size() override { return answer("outer_size", size); }
  Result<void> set_position(platform::PhysicalPosition p) override {
    return change(
        "position " + std::to_string(p.x) + "," + std::to_string(p.y), [&] { position = p; }, "set_position");
  }
  Result<double> scale_factor() override { return answer("scale_factor", scale); }
  Result<platform::CursorPosition> cursor_position() override { return answer("cursor_position", cursor); }
  Result<std::optional<Monitor>> monitor_at(platform::CursorPosition p) override {
    return answer("monitor_at", containing(p.x, p.y));
  }
  Result<std::optional<Monitor>> current_monitor() override {
    return answer("current_monitor", containing(position.x, position.y));
  }
  Result<std::optional<Monitor>> primary_monitor() override {
    std::optional<Monitor> m;
    if (primary && *primary < monitors.size()) m = monitors[*primary];
    return answer("primary_monitor", m);
  }
  void watch_monitors(std::function<void()> changed) override { monitors_changed = std::move(changed); }
  Result<void> set_click_through(bool on) override {
    return change(
        on ? "click-through on" : "click-through off", [&] { click_through = on; }, "set_click_through");
  }

 private:
  Result<void> check(const std::string& name) {
    calls.push_back(name);
    if (on_call) on_call(name);
    if (failing.contains(name)) return fail(AppError::unexpected(name + " failed"));
    return {};
  }
  template <class T>
  Result<T> answer(const std::string& name, T value) {
    if (auto f = check(name); !f) return fail(f.error());
    return value;
  }
  template <class Apply>
  Result<void> change(const std::string& op, Apply apply, const std::string& name = {}) {
    if (auto f = check(name.empty() ? op : name); !f) return f;
    apply();
    ops.push_back(op);
    return {};
  }
  std::optional<Monitor> containing(double x, double y) const {
    for (const Monitor& m : monitors) {
      if (x >= m.position.x && x < m.position.x + static_cast<double>(m.size.width) && y >= m.position.y &&
          y < m.position.y + static_cast<double>(m.size.height)) {
        return m;
      }
    }
    return std::nullopt;
  }
};

}  // namespace velno::testing
