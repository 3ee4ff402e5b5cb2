// The pages on WebKitGTK: one web context for every window, the "app" scheme that serves the
// embedded files under the content-security policy, and per view the bridge that carries page
// calls to the command handler and events into the page. Main thread only, unless noted.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "command_call.hpp"

struct _GtkWidget;

namespace velno {
struct AppContext;
}

namespace velno::platform {

class MainLoop;
class Opener;

struct BridgeOptions {
  /// Lets a WebDriver session drive the views (test builds only: it opens the inspector
  /// server that the driver names). Release builds never set it.
  bool automation = false;
};

class WebkitBridge {
 public:
  /// Receives every page call on the main thread; answers may come later from any thread.
  using CallHandler = std::function<void(commands::Call call)>;

  /// Registers the scheme on the shared web context. `context`, `main_loop` and `opener` must
  /// outlive the bridge. Links the user follows to http, https or mailto go to `opener`
  /// (nullptr: they are only refused); no view ever leaves our pages.
  WebkitBridge(const AppContext& context, MainLoop& main_loop, Opener* opener, CallHandler on_call,
               BridgeOptions options);
  ~WebkitBridge();
  WebkitBridge(const WebkitBridge&) = delete;
  WebkitBridge& operator=(const WebkitBridge&) = delete;

  /// A web view loading the embedded `page` ("index.html"), with the bridge and the event
  /// registry injected; a floating GTK widget. `label` names the window in logs.
  _GtkWidget* create_view(std::string_view label, std::string_view page);

  /// Runs `script` in the view's page; a view that is gone or a page that is loading is skipped.
  static void run_script(_GtkWidget* view, const std::string& script);

  /// Marks `view` as the one a WebDriver session drives (automation only).
  void set_automation_view(_GtkWidget* view);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velno::platform
