// velno-harness: the real core without a display, driven by JSON lines.
//
// It runs the start-up steps that need no display (logging with its first line, settings
// loaded or created, shared state, the runtime and the registered commands) under the same
// environment as the application (HOME, XDG folders, VELNO_LOG), with a headless window host.
//
//   stdin:  one object per line: {"cmd": "<name>", "args": {...}} ("args" may be left out)
//   stdout: per command, in order, exactly one {"ok":true,"value":...} or
//           {"ok":false,"error":...} (the value the page would receive); every event as
//           {"event":"<name>","payload":...}; nothing else.
//   --account <id>   sets the active account id before the first command
//   --log-stderr     also writes log lines to standard error
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app.hpp"
#include "command_call.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "dispatcher.hpp"
#include "events.hpp"
#include "fakes/fake_main_loop.hpp"
#include "hotkey/state.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "platform/notifier.hpp"
#include "platform/popup_window.hpp"
#include "platform/shortcuts.hpp"
#include "platform/window_host.hpp"
#include "popup/state.hpp"
#include "runtime/runtime.hpp"
#include "settings.hpp"
#include "shared_state.hpp"

namespace {

using namespace velno;

std::mutex g_stdout_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock{g_stdout_mutex};
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Records windows as plain flags and prints every event.
class HeadlessWindowHost final : public platform::WindowHost {
 public:
  bool has_window(std::string_view label) const override { return label == "main" || label == "popup"; }
  Result<void> show(std::string_view) override { return {}; }
  Result<void> hide(std::string_view) override { return {}; }
  Result<void> unminimize(std::string_view) override { return {}; }
  Result<void> focus(std::string_view) override { return {}; }
  void set_window_event_hook(WindowEventHook) override {}  // no windows, so no window events
  const platform::RgbaImage* default_icon() const override { return nullptr; }
  Result<void> emit_to_pages(std::string_view name, std::string_view payload_json) override {
    std::string line;
    json::Writer w{line};
    w.begin_object().key("event").string(name).key("payload");
    line += payload_json;
    line += "}";
    print_line(line);
    return {};
  }
  void exit(int code) override {
    log::flush();
    std::_Exit(code);
  }
};

// No display, so no desktop grabs: chords are held in memory, as a desktop that grants them.
class HeadlessShortcuts final : public platform::GlobalShortcuts {
 public:
  void set_handler(Handler handler) override { handler_ = std::move(handler); }
  tl::expected<void, std::string> register_chord(const hotkey::Chord& chord) override {
    std::lock_guard lock{mutex_};
    held_.insert(hotkey::format_chord(chord));
    return {};
  }
  bool is_registered(const hotkey::Chord& chord) override {
    std::lock_guard lock{mutex_};
    return held_.contains(hotkey::format_chord(chord));
  }
  tl::expected<void, std::string> unregister_all() override {
    std::lock_guard lock{mutex_};
    held_.clear();
    return {};
  }

 private:
  std::mutex mutex_;
  std::set<std::string> held_;
  Handler handler_;
};

// No notification service: every notification is refused, as a desktop with them switched off.
class HeadlessNotifier final : public platform::Notifier {
 public:
  tl::expected<void, std::string> show(std::string_view, std::string_view) override {
    return tl::unexpected{std::string{"no notification service in the harness"}};
  }
};

// The popup as plain state on one 1920 x 1080 monitor at scale 1, the cursor at its origin.
class HeadlessPopupWindow final : public platform::PopupWindow {
 public:
  bool exists() const override {
    std::lock_guard lock{mutex_};
    return created_;
  }
  Result<void> create(const platform::PopupSpec&) override {
    std::lock_guard lock{mutex_};
    created_ = true;
    return {};
  }
  Result<void> show() override { return set(visible_, true); }
  Result<void> hide() override { return set(visible_, false); }
  Result<bool> is_visible() override {
    std::lock_guard lock{mutex_};
    return visible_;
  }
  Result<platform::PhysicalPosition> outer_position() override {
    std::lock_guard lock{mutex_};
    return position_;
  }
  Result<platform::PhysicalSize> outer_size() override { return platform::PhysicalSize{240, 240}; }
  Result<void> set_position(platform::PhysicalPosition position) override {
    std::lock_guard lock{mutex_};
    position_ = position;
    return {};
  }
  Result<double> scale_factor() override { return 1.0; }
  Result<platform::CursorPosition> cursor_position() override { return platform::CursorPosition{}; }
  Result<std::optional<platform::Monitor>> monitor_at(platform::CursorPosition) override { return kMonitor; }
  Result<std::optional<platform::Monitor>> current_monitor() override { return kMonitor; }
  Result<std::optional<platform::Monitor>> primary_monitor() override { return kMonitor; }
  Result<void> set_click_through(bool on) override { return set(click_through_, on); }

 private:
  static constexpr platform::Monitor kMonitor{{0, 0}, {1920, 1080}, 1.0};
  Result<void> set(bool& flag, bool value) {
    std::lock_guard lock{mutex_};
    flag = value;
    return {};
  }
  mutable std::mutex mutex_;
  bool created_ = false;
  bool visible_ = false;
  bool click_through_ = false;
  platform::PhysicalPosition position_;
};

class PrintingResponder final : public commands::Responder {
 public:
  void resolve(std::string json) override { print_line("{\"ok\":true,\"value\":" + json + "}"); }
  void reject(std::string json) override { print_line("{\"ok\":false,\"error\":" + json + "}"); }
};

std::string harness_error(std::string_view text) {
  std::string out = "{\"ok\":false,\"error\":";
  json::append_quoted(out, std::string{"harness: "} + std::string{text});
  return out + "}";
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> account;
  bool log_stderr = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--account") == 0 && i + 1 < argc) {
      account = argv[++i];
    } else if (std::strcmp(argv[i], "--log-stderr") == 0) {
      log_stderr = true;
    } else {
      std::fprintf(stderr, "usage: velno-harness [--account ID] [--log-stderr]\n");
      return 2;
    }
  }

  set_local_offset(query_local_offset(std::chrono::system_clock::now()));
  if (auto logging =
          log::init_logging(log::Options{.console = log_stderr ? log::Console::stderr_stream : log::Console::none});
      !logging) {
    std::fprintf(stderr, "failed to initialize logging: %s\n", fmt_app_error_debug(logging.error()).c_str());
    return 1;
  }
  log::log_starting_up(local_offset());

  SharedState state;
  state.manage(std::make_shared<hotkey::HotkeyGuard>());
  state.manage(std::make_shared<hotkey::PauseState>());
  state.manage(std::make_shared<popup::PopupConfigStore>());
  state.manage(std::make_shared<SettingsState>(load_settings()));

  runtime::Runtime runtime;
  testing::FakeMainLoop main_loop;
  HeadlessWindowHost windows;
  events::EventBus events{windows};
  HeadlessShortcuts shortcuts;
  platform::XdgAutostart autostart{"--minimized"};
  HeadlessNotifier notifier;
  HeadlessPopupWindow popup;
  AppHandle app{state, runtime, main_loop, windows, events, shortcuts, autostart, notifier, popup};

  commands::Dispatcher dispatcher{app};
  register_commands(dispatcher);
  if (account) set_active_account(*account);

  for (std::string line; std::getline(std::cin, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = json::parse(line);
    if (!request || request->type() != json::Value::Type::object) {
      print_line(harness_error("each line must be one JSON object"));
      continue;
    }
    const json::Value* cmd = request->find("cmd");
    if (cmd == nullptr || cmd->type() != json::Value::Type::string) {
      print_line(harness_error("\"cmd\" must be a text"));
      continue;
    }
    const json::Value* args = request->find("args");
    json::Value arguments = args != nullptr ? *args : *json::parse("{}");
    auto responder = std::make_shared<PrintingResponder>();
    commands::Call call{cmd->text(), std::move(arguments), responder};
    const auto answered = call.answered_flag();
    commands::dispatch_or_answer_not_found(dispatcher, std::move(call));
    // Asynchronous answers may need the main loop meanwhile; bounded so a hang shows.
    if (!main_loop.run_until([&] { return answered->load(); }, std::chrono::seconds{120})) {
      print_line(harness_error("no answer within 120 s"));
    }
    main_loop.run_pending();
  }
  main_loop.run_pending();
  runtime.shutdown(std::chrono::seconds{10});
  log::flush();
  return 0;
}
