// The popup window on GTK 3 under X11: an override-redirect window, so the window manager
// neither manages nor ever focuses it, holding the popup page's web view on a transparent
// (RGBA) background; raised at every show; click-through as an empty X Shape input region.
// Its parts, each in its own file: the monitors (gtk_popup_monitors), the drawing without a
// compositing manager (gtk_popup_outline), the click catcher around it (gtk_popup_catcher) and
// the work-arounds for particular compositors (gtk_popup_compositor).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/popup_window.hpp"

struct _GtkWidget;

namespace velno::platform {

class MainLoop;

class GtkPopupWindow final : public PopupWindow {
 public:
  /// Makes the web view showing an embedded page (a floating widget); runs on the GTK thread.
  using ViewFactory = std::function<_GtkWidget*(std::string_view page)>;

  /// Constructed on the thread that runs the GTK loop (GTK need not be initialized yet).
  /// `main_loop` posts to that loop and must outlive this object.
  explicit GtkPopupWindow(MainLoop& main_loop);
  ~GtkPopupWindow() override;
  GtkPopupWindow(const GtkPopupWindow&) = delete;
  GtkPopupWindow& operator=(const GtkPopupWindow&) = delete;

  /// Where create() gets the page's view. Set once, before the loop runs.
  void set_view_factory(ViewFactory make_view);

  bool exists() const override;
  Result<void> create(const PopupSpec& spec) override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<bool> is_visible() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> outer_size() override;
  Result<void> set_position(PhysicalPosition position) override;
  Result<double> scale_factor() override;
  Result<CursorPosition> cursor_position() override;
  Result<std::optional<Monitor>> monitor_at(CursorPosition point) override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<void> set_click_through(bool on) override;
  /// Any thread.
  void watch_monitors(std::function<void()> changed) override;

 private:
  // A loop that does not answer within this time counts as a failed operation, not a hang.
  static constexpr std::chrono::milliseconds kLoopLimit{5000};

  template <class F>
  auto on_loop(F work);

  // GTK thread only.
  Result<void> create_now(const PopupSpec& spec);
  Result<_GtkWidget*> window_now() const;

  // The window's parts, GTK thread only; made with the window.
  struct Parts;

  MainLoop& main_loop_;
  const std::thread::id loop_thread_;
  std::unique_ptr<Parts> parts_;
  ViewFactory make_view_;
  _GtkWidget* window_ = nullptr;  // GTK thread only; never destroyed once made
  std::atomic<bool> created_{false};

  void monitors_changed();  // GTK thread
  std::mutex monitors_changed_mutex_;
  std::function<void()> monitors_changed_;  // under monitors_changed_mutex_
};

}  // namespace velno::platform
