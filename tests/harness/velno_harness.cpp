// velno-harness: the real core without a display, driven by JSON lines.
//
// It runs the start-up steps that need no display (logging with its first line, settings
// loaded or created, shared state, the runtime and the registered commands) under the same
// environment as the application (HOME, XDG folders, VELNO_LOG), with a headless window host.
//
//   stdin:  one object per line: {"cmd": "<name>", "args": {...}} ("args" may be left out);
//           with "wait": false the next line is read at once, and the answer is printed
//           whenever it comes (for commands that answer without the main loop)
//   stdout: per command, in order, exactly one {"ok":true,"value":...} or
//           {"ok":false,"error":...} (the value the page would receive); every event as
//           {"event":"<name>","payload":...}; every batch of pasted keys as {"keys":...} (below);
//           nothing else.
//   --account <id>   sets the active account id before the first command
//   --api-base <url> talks to a local stand-in of the service (https://127.0.0.1:PORT or
//                    https://localhost:PORT), trusting the test certificate authority;
//                    without it the product's rule applies (the build's base, its root set)
//   --log-stderr     also writes log lines to standard error
//   --held-chord <chord>  a chord another application holds: registering it is refused
//   --system-paste   pastes through the system's own clipboard and keyboard into whatever window
//                    has the focus (Windows only: velno-harness.exe under wine), instead of the
//                    in-memory ones below
// The refresh token goes to the Secret Service of the session bus (libsecret), as in the
// application: run it under a private bus with an unlocked keyring (tests/e2e/keyring-env.sh).
// The Windows build (velno-harness.exe) uses the Run key and the Credential Manager
// (harness/harness_platform_windows.cpp).
//
// The audio worker runs on the real input service: PulseAudio (no server: no devices), or
// WASAPI in the Windows build.
//
// Pastes go to an in-memory clipboard and a keyboard that accepts every record; each batch of
// keys it is sent prints one more line, so that a test sees what was pasted and when:
//   {"keys":{"records":4,"clipboard":"<the clipboard's text then>","monotonic_ns":<steady clock>}}
// (the steady clock is CLOCK_MONOTONIC, the clock of Python's time.monotonic_ns()). The waits
// of a paste are real.
//
// A test-only hook, handled by the harness itself and never registered as a command:
//   {"harness":"release_active_capture"}   → whether a capture was released (as quitting does)
// It answers one {"ok":...} line like a command.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "api/client.hpp"
#include "api/session.hpp"
#include "app.hpp"
#include "audio/session.hpp"
#include "command_call.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "dispatcher.hpp"
#include "events.hpp"
#include "fakes/fake_main_loop.hpp"
#include "fakes/test_ca.hpp"
#include "harness/harness_platform.hpp"
#include "hotkey/shortcuts.hpp"
#include "hotkey/state.hpp"
#include "inject/paste.hpp"
#include "inject/sleeper.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "pipeline/toggle_capture_control.hpp"
#include "platform/clipboard.hpp"
#include "platform/keyboard.hpp"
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

// No display, so no desktop grabs: chords are held in memory, as a desktop that grants them
// all but those another application holds.
class HeadlessShortcuts final : public platform::GlobalShortcuts {
 public:
  explicit HeadlessShortcuts(std::set<std::string> held_elsewhere) : held_elsewhere_{std::move(held_elsewhere)} {}
  void set_handler(Handler handler) override { handler_ = std::move(handler); }
  tl::expected<void, std::string> register_chord(const hotkey::Chord& chord) override {
    std::lock_guard lock{mutex_};
    if (held_elsewhere_.contains(hotkey::format_chord(chord))) {
      return tl::unexpected{std::string{"another application holds this key combination"}};
    }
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
  const std::set<std::string> held_elsewhere_;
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

// The clipboard as one text in memory, shared by every access. Any thread.
class HeadlessClipboard final : public platform::Clipboard {
 public:
  tl::expected<std::unique_ptr<platform::ClipboardAccess>, std::string> open() override {
    return std::make_unique<Access>(*this);
  }
  // A text kept in memory, as the Windows clipboard keeps it: no reader is ever seen.
  bool serve_through(std::shared_ptr<platform::ClipboardServer>) override { return false; }
  tl::expected<void, std::string> write_primary(std::string_view) override {
    return tl::unexpected{std::string{"no primary selection in the harness"}};
  }
  std::optional<std::string> text() const {
    std::lock_guard lock{mutex_};
    return text_;
  }

 private:
  class Access final : public platform::ClipboardAccess {
   public:
    explicit Access(HeadlessClipboard& owner) : owner_{owner} {}
    tl::expected<std::string, std::string> read_text() override {
      auto text = owner_.text();
      if (!text) return tl::unexpected{std::string{"no text on the clipboard"}};
      return *text;
    }
    tl::expected<platform::RgbaImage, std::string> read_image() override {
      return tl::unexpected{std::string{"no image on the clipboard"}};
    }
    tl::expected<void, std::string> write_text(std::string_view utf8) override {
      std::lock_guard lock{owner_.mutex_};
      owner_.text_ = std::string{utf8};
      return {};
    }
    tl::expected<void, std::string> write_image(const platform::RgbaImage&) override {
      return tl::unexpected{std::string{"images are not kept by the harness clipboard"}};
    }

   private:
    HeadlessClipboard& owner_;
  };

  mutable std::mutex mutex_;
  std::optional<std::string> text_;
};

// Takes every record and prints one line per batch (see the file comment).
class HeadlessKeyboard final : public platform::Keyboard {
 public:
  explicit HeadlessKeyboard(const HeadlessClipboard& clipboard) : clipboard_{clipboard} {}
  std::size_t send(std::span<const platform::KeyInput> plan) override {
    const auto at = std::chrono::steady_clock::now().time_since_epoch();
    std::string line;
    json::Writer w{line};
    w.begin_object().key("keys").begin_object().key("records").number(std::uint64_t{plan.size()});
    w.key("clipboard").optional_string(clipboard_.text());
    w.key("monotonic_ns").number(static_cast<std::int64_t>(std::chrono::nanoseconds{at}.count()));
    w.end_object().end_object();
    print_line(line);
    return plan.size();
  }
  std::optional<platform::FocusedWindow> focused_window() override { return std::nullopt; }
  platform::WindowAnswer ask_window(const platform::FocusedWindow&, std::chrono::milliseconds) override {
    return platform::WindowAnswer::unknown;
  }

 private:
  const HeadlessClipboard& clipboard_;
};

// The call's answered flag is set before the answer is printed (on whichever thread answers), so
// the loop waits for the printed line itself: answers then come out in the order of the requests.
class PrintingResponder final : public commands::Responder {
 public:
  void resolve(std::string json) override { print("{\"ok\":true,\"value\":" + json + "}"); }
  void reject(std::string json) override { print("{\"ok\":false,\"error\":" + json + "}"); }
  bool printed() const { return printed_.load(); }

 private:
  void print(const std::string& line) {
    print_line(line);
    printed_.store(true);
  }
  std::atomic<bool> printed_{false};
};

// Only a stand-in on this machine: the test authority must vouch for nothing else.
bool is_local_https_origin(std::string_view url) {
  for (std::string_view host : {"https://127.0.0.1:", "https://localhost:"}) {
    if (url.substr(0, host.size()) != host) continue;
    const std::string_view port = url.substr(host.size());
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const int number = std::stoi(std::string{port});
    return number >= 1 && number <= 65535;
  }
  return false;
}

api::ClientFactory stand_in_factory(std::string base_url) {
  static const std::string roots = std::string{api::public_web_roots()} + "\n" + std::string{testing::test_ca_pem()};
  api::ClientConfig config;
  config.base_url = std::move(base_url);
  config.root_pem = roots;
  // Shared like the product's factory, so the harness's calls reuse their connections too.
  return api::pooled_client_factory(std::move(config));
}

std::string harness_error(std::string_view text) {
  std::string out = "{\"ok\":false,\"error\":";
  json::append_quoted(out, std::string{"harness: "} + std::string{text});
  return out + "}";
}

constexpr auto kExitReleaseLimit = std::chrono::seconds{2};

std::string answer_line(const Result<std::string>& outcome) {
  if (outcome) return "{\"ok\":true,\"value\":" + *outcome + "}";
  return "{\"ok\":false,\"error\":" + error_payload_to_json(to_error_payload(outcome.error())) + "}";
}

// The test-only hook (see the file comment); one answer line.
std::string run_hook(const std::string& hook, audio::AudioActor& actor) {
  if (hook == "release_active_capture") {
    return answer_line(actor.release_active_capture(kExitReleaseLimit).map([](bool released) {
      return std::string{released ? "true" : "false"};
    }));
  }
  return harness_error("unknown hook");
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> account;
  std::optional<std::string> api_base;
  bool log_stderr = false;
  bool system_paste = false;
  std::set<std::string> held_elsewhere;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--account") == 0 && i + 1 < argc) {
      account = argv[++i];
    } else if (std::strcmp(argv[i], "--api-base") == 0 && i + 1 < argc && is_local_https_origin(argv[i + 1])) {
      api_base = argv[++i];
    } else if (std::strcmp(argv[i], "--log-stderr") == 0) {
      log_stderr = true;
    } else if (std::strcmp(argv[i], "--system-paste") == 0) {
      system_paste = true;
    } else if (std::strcmp(argv[i], "--held-chord") == 0 && i + 1 < argc && hotkey::parse_shortcut(argv[i + 1])) {
      held_elsewhere.insert(hotkey::format_chord(*hotkey::parse_shortcut(argv[++i])));
    } else {
      std::fprintf(
          stderr,
          "usage: velno-harness [--account ID] [--api-base https://127.0.0.1:PORT] [--log-stderr] [--held-chord CHORD] "
          "[--system-paste]\n");
      return 2;
    }
  }

  std::optional<testing::SystemPaste> system_paste_services;
  if (system_paste && !(system_paste_services = testing::make_system_paste())) {
    std::fprintf(stderr, "velno-harness: --system-paste is not available on this system\n");
    return 2;
  }

  set_local_offset(query_local_offset(std::chrono::system_clock::now()));
  if (auto logging =
          log::init_logging(log::Options{.console = log_stderr ? log::Console::stderr_stream : log::Console::none});
      !logging) {
    std::fprintf(stderr, "failed to initialize logging: %s\n", fmt_app_error_debug(logging.error()).c_str());
    return 1;
  }
  log::log_starting_up(local_offset());

  // Declared before the shared state: the worker uses it until the actor's channel closes.
  testing::HarnessPlatform system = testing::make_harness_platform();
  platform::AudioInput& audio_input = *system.audio_input;
  std::promise<void> worker_ended;
  auto worker_exit = worker_ended.get_future();
  auto actor = audio::spawn_audio_worker(
      audio_input, audio::AudioWorkerOptions{.on_exit = [&worker_ended] { worker_ended.set_value(); }});
  if (!actor) {
    std::fprintf(stderr, "%s\n", actor.error().detail().c_str());
    return 1;
  }

  // The application's order: the worker and AudioActor first, then the other shared state.
  auto state_owner = std::make_unique<SharedState>();
  SharedState& state = *state_owner;
  state.manage(std::move(*actor));
  state.manage(std::shared_ptr<CaptureControl>(std::make_shared<pipeline::ToggleCaptureControl>()));
  state.manage(std::make_shared<hotkey::HotkeyGuard>());
  state.manage(std::make_shared<hotkey::PauseState>());
  state.manage(std::make_shared<popup::PopupConfigStore>());
  state.manage(std::make_shared<api::SessionState>());
  state.manage(std::make_shared<SettingsState>(load_settings()));

  runtime::Runtime runtime;
  testing::FakeMainLoop main_loop;
  HeadlessWindowHost windows;
  events::EventBus events{windows};
  HeadlessShortcuts shortcuts{std::move(held_elsewhere)};
  platform::Autostart& autostart = *system.autostart;
  HeadlessNotifier notifier;
  HeadlessPopupWindow popup;
  platform::CredentialStore& credentials = *system.credentials;
  HeadlessClipboard headless_clipboard;
  HeadlessKeyboard headless_keyboard{headless_clipboard};
  platform::Clipboard& clipboard =
      system_paste_services ? *system_paste_services->clipboard : static_cast<platform::Clipboard&>(headless_clipboard);
  platform::Keyboard& keyboard =
      system_paste_services ? *system_paste_services->keyboard : static_cast<platform::Keyboard&>(headless_keyboard);
  inject::SteadySleeper paste_sleeper;
  inject::Injector injector{clipboard, keyboard, paste_sleeper};
  AppHandle app{state,       runtime,  main_loop,
                windows,     events,   shortcuts,
                autostart,   notifier, popup,
                credentials, injector, api_base ? stand_in_factory(*api_base) : api::settings_client_factory(state)};

  commands::Dispatcher dispatcher{app};
  register_commands(dispatcher);
  // As the application's setup: a session installed for an account catches up in its folder.
  catch_up_when_accounts_sign_in(app);
  if (account) set_active_account(*account);

  for (std::string line; std::getline(std::cin, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = json::parse(line);
    if (!request || request->type() != json::Value::Type::object) {
      print_line(harness_error("each line must be one JSON object"));
      continue;
    }
    if (const json::Value* hook = request->find("harness"); hook != nullptr) {
      if (hook->type() != json::Value::Type::string) {
        print_line(harness_error("\"harness\" must be a text"));
        continue;
      }
      print_line(run_hook(hook->text(), *state.get<audio::AudioActor>()));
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
    commands::dispatch_or_answer_not_found(dispatcher, std::move(call));
    if (const json::Value* wait = request->find("wait");
        wait != nullptr && wait->type() == json::Value::Type::boolean && !wait->as_bool()) {
      continue;
    }
    // Asynchronous answers may need the main loop meanwhile; bounded so a hang shows.
    if (!main_loop.run_until([&] { return responder->printed(); }, std::chrono::seconds{120})) {
      print_line(harness_error("no answer within 120 s"));
    }
    main_loop.run_pending();
  }
  main_loop.run_pending();
  // As an orderly quit does: the running capture's WAV gets its final sizes.
  if (auto released = state.get<audio::AudioActor>()->release_active_capture(kExitReleaseLimit); !released) {
    log::warn("velno_lib", "could not release the active capture", {log::error(released.error())});
  }
  runtime.shutdown(std::chrono::seconds{10});
  // Dropping the last sending end ends the worker; wait so it never outlives the input service.
  state_owner.reset();
  if (worker_exit.wait_for(std::chrono::seconds{10}) != std::future_status::ready) {
    std::fprintf(stderr, "velno-harness: the audio worker did not end\n");
    log::flush();
    std::_Exit(1);
  }
  log::flush();
  return 0;
}
