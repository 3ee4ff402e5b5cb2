// Composition: the one place that lists every subsystem's commands (so the application and the
// test harness register the same table), the setup hook that runs once the windows exist, the
// window-closing hook, and `run`, the process's start-up spine.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace velno {

struct AppHandle;

namespace commands {
class Dispatcher;
}
namespace platform {
class AudioInput;
class Tray;
class WindowEvent;
class WindowHost;
}  // namespace platform

/// Registers every command handler this build has.
void register_commands(commands::Dispatcher& dispatcher);

/// Start-up step 4's check of the six events: their names in the command description match
/// the event constants, in order, each once. False when they do not (a broken build).
bool events_declared_once();

/// The setup hook: runs once on the main thread when the windows exist, before any command
/// is served. Shows "main" unless an argument is exactly "--minimized", registers the shared
/// state, loads or creates the settings, brings the autostart entry in line, writes the review
/// note when it is due, starts the retention sweep, registers the shortcuts with their
/// watchdog, builds the tray, and creates and shows the popup window (click-through) with its
/// hover task; a failing step is logged and the next one runs.
///
/// The services only the setup hook uses. The application passes every one; tests of the
/// other steps may leave one out, and its step is then skipped.
struct SetupServices {
  platform::AudioInput* audio_input = nullptr;  // the audio worker records from it
  platform::Tray* tray = nullptr;
  /// Where given, runs what the first screen does not need (the popup window) once that screen
  /// is on its way; otherwise it runs within setup.
  std::function<void(std::function<void()>)> after_first_screen{};
};

void setup_app(AppHandle& app, std::span<const std::string> args, SetupServices services = {});

/// Setup's step 8 after the settings: once per process for each account a session is installed
/// for, what a crash or a kill left in the account's folder is cleaned up (interrupted saves,
/// captures without sidecar given their sizes), then the review note and the retention sweep
/// run again there (setup ran them before any account was active). Needs `SessionState` and
/// `SettingsState` registered; the harness calls it as setup does.
void catch_up_when_accounts_sign_in(AppHandle& app);

/// The single-instance callback: a later launch brings "main" forward (show, focus; not
/// unminimized). Its arguments, "--minimized" included, are not used. Main thread.
void on_second_instance(platform::WindowHost& windows);

/// The review note written at start-up while `last_seen_review_version` is below its version.
inline constexpr std::uint32_t kReviewNoteVersion = 9;
std::string_view review_note_text();

/// The window-event hook: a close request of "main" hides it instead; every other event and
/// window passes untouched. Main thread.
void hide_main_on_close(platform::WindowHost& windows, platform::WindowEvent& event);

/// The process's start-up and event loop; never returns. A failure before the loop runs
/// writes its message to standard error and ends the process with a failure code. Defined
/// with the executable (src/run.cpp), since it picks the desktop adapters.
[[noreturn]] void run(int argc, char** argv);

}  // namespace velno
