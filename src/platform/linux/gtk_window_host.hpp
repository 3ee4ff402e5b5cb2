// The window host on GTK 3: the configured windows by label on the GTK main loop, the
// window-event hook, events to every page through the web-view bridge, the default icon,
// the end of the process; and the main-loop port that posts work onto the GTK loop.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_windows.hpp"
#include "platform/image.hpp"
#include "platform/main_loop.hpp"
#include "platform/window_host.hpp"

struct _GtkWidget;

namespace velno {
struct AppContext;
struct WindowSpec;
}  // namespace velno

namespace velno::platform {

class WebkitBridge;

/// Initializes GTK for this process; the error says why (no display). Main thread, once,
/// before anything else of GTK.
/// Sends GLib's log records (GTK, WebKit, GIO) into the logging pipeline. Once, after logging
/// is set up and before GTK starts.
void bridge_glib_logging();

Result<void> init_gtk(int& argc, char**& argv);

/// Whether the desktop asks applications for dark colours, as the pages' colour-scheme query
/// sees it. Main thread, after init_gtk.
bool desktop_prefers_dark();

class GtkMainLoop final : public MainLoop {
 public:
  void post(std::function<void()> work) override;
  /// Drops queued and later work (the process is ending). Any thread.
  void close();

 private:
  static int run_queued(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
};

class GtkWindowHost final : public WindowHost, public HostWindows {
 public:
  /// `main_loop` must outlive the host. Until run() there are no windows and no icon.
  explicit GtkWindowHost(GtkMainLoop& main_loop);
  ~GtkWindowHost() override;

  bool has_window(std::string_view label) const override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  void set_window_event_hook(WindowEventHook hook) override;
  Result<void> emit_to_pages(std::string_view name, std::string_view payload_json) override;
  const RgbaImage* default_icon() const override;
  void exit(int code) override;

  Result<void> minimize(std::string_view label) override;
  Result<void> toggle_maximize(std::string_view label) override;
  Result<bool> is_maximized(std::string_view label) override;
  Result<void> request_close(std::string_view label) override;
  Result<void> start_dragging(std::string_view label) override;
  Result<void> start_resize_dragging(std::string_view label, ResizeDirection direction) override;
  void set_resize_hook(ResizeHook hook) override;
  Result<void> emit_to_window(std::string_view label, std::string_view name, std::string_view payload_json) override;

  /// Runs the GTK loop on the calling (main) thread (GTK initialized). Once the loop runs,
  /// creates the windows of `context` with pages from `bridge`, then calls `setup` once.
  /// Returns the code given to exit(). `context` and `bridge` must outlive the host.
  int run(const AppContext& context, WebkitBridge& bridge, const std::function<void()>& setup);

  /// What the host's windows and their views show until their pages paint (the page's canvas
  /// colour); without it, GTK's and WebKit's light defaults. Before run().
  void set_page_background(RgbColour colour);

  /// The page of a window made elsewhere (the popup): events reach it as they reach the
  /// host's own windows, host events by its label. The view must live as long as the loop
  /// runs. Main thread.
  void add_page(std::string_view label, _GtkWidget* view);

 private:
  struct Window {
    _GtkWidget* window = nullptr;
    _GtkWidget* view = nullptr;
    int width = 0;  // the last size told to the page
    int height = 0;
    bool size_pending = false;  // a frame callback will tell the page the current size
    // Where the person left the window when it was last hidden: it comes back there. Unset
    // until the first hide, so a new run is placed by the window manager.
    std::optional<std::pair<int, int>> left_at{};
  };

  void create_windows();
  void create_window(const WindowSpec& spec);
  static void put_back(Window& w);
  Window* find(std::string_view label);
  const Window* find(std::string_view label) const;
  void deliver(const std::string& label, WindowEventKind kind, bool* prevented);
  void on_configure(const std::string& label);
  void tell_size(const std::string& label);

  const AppContext* context_ = nullptr;
  WebkitBridge* bridge_ = nullptr;
  GtkMainLoop& main_loop_;
  WindowEventHook hook_;
  std::map<std::string, Window, std::less<>> windows_;
  std::map<std::string, _GtkWidget*, std::less<>> other_pages_;
  ResizeHook resize_hook_;
  std::optional<RgbColour> page_background_;
  int exit_code_ = 0;
};

}  // namespace velno::platform
