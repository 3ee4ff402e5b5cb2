// Records window operations and emitted events; a window can be told to fail.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/window_host.hpp"

namespace velno::testing {

// Window operations only append to ops and never change visibility; windows shrinks only when
// request_close erases a label, and nothing adds one back.
class FakeWindowHost final : public platform::WindowHost {
 public:
  struct Emitted {
    std::string name;
    std::string payload;
    friend bool operator==(const Emitted&, const Emitted&) = default;
  };

  // std::less<> lets has_window look up a string_view without building a std::string.
  std::set<std::string, std::less<>> windows{"main", "popup"};
  bool fail_window_ops = false;
  bool fail_emit = false;
  // record appends the entry before checking fail_window_ops, so failed operations are listed too.
  std::vector<std::string> ops;  // "show main", "focus main", ...
  std::optional<int> exit_code;
  std::optional<platform::RgbaImage> icon;

  bool has_window(std::string_view label) const override { return windows.contains(label); }
  Result<void> show(std::string_view label) override { return record("show", label); }
  Result<void> hide(std::string_view label) override { return record("hide", label); }
  Result<void> unminimize(std::string_view label) override { return record("unminimize", label); }
  Result<void> focus(std::string_view label) override { return record("focus", label); }

  void set_window_event_hook(WindowEventHook hook) override { hook_ = std::move(hook); }
  /// Plays the user closing `label`: the hook runs, then the window closes unless prevented.
  /// Answers whether the close was prevented.
  bool request_close(const std::string& label) {
    // The hook gets this event by reference and may prevent the close; with no hook set, the label
    // is always erased and false is returned.
    platform::WindowEvent event{label, platform::WindowEventKind::close_requested};
    if (hook_) hook_(event);
    if (!event.close_prevented()) windows.erase(label);
    return event.close_prevented();
  }
  /// Hands any other event to the hook.
  void deliver(platform::WindowEvent event) {
    if (hook_) hook_(event);
  }

  Result<void> emit_to_pages(std::string_view name, std::string_view payload_json) override {
    // The mutex guards only emitted_, which emitted() copies under the same lock; ops, windows and
    // the flags are not guarded.
    std::lock_guard lock{mutex_};
    if (fail_emit) return fail(AppError::unexpected("window layer refused the event"));
    emitted_.push_back(Emitted{std::string{name}, std::string{payload_json}});
    return {};
  }

  // Null until a test sets icon; the pointer aims into that member, so it changes when icon is
  // reassigned.
  const platform::RgbaImage* default_icon() const override { return icon ? &*icon : nullptr; }

  // Only stores the code; nothing stops and later calls still work.
  void exit(int code) override { exit_code = code; }

  std::vector<Emitted> emitted() const {
    std::lock_guard lock{mutex_};
    return emitted_;
  }

 private:
  Result<void> record(std::string_view op, std::string_view label) {
    ops.push_back(std::string{op} + " " + std::string{label});
    if (fail_window_ops) return fail(AppError::unexpected("window operation failed"));
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<Emitted> emitted_;
  WindowEventHook hook_;
};

}  // namespace velno::testing
