// run(): the start-up spine of the application. It lives beside main.cpp in the executable
// because it chooses the desktop adapters, which the core library does not link.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/client.hpp"
#include "api/client_factory.hpp"
#include "app.hpp"
#include "app_context.hpp"
#include "assets.hpp"
#include "common/clock.hpp"
#include "common/paths.hpp"
#include "common/system.hpp"
#include "dispatcher.hpp"
#include "events.hpp"
#include "host/host_commands.hpp"
#include "host/host_services.hpp"
#include "host/update_process_commands.hpp"
#include "hotkey/dispatch.hpp"
#include "inject/paste.hpp"
#include "inject/sleeper.hpp"
#include "lib.hpp"
#include "link_opener.hpp"
#include "log.hpp"
#include "platform/linux/appindicator_tray.hpp"
#include "platform/linux/egl_renderer_probe.hpp"
#include "platform/linux/exec_relauncher.hpp"
#include "platform/linux/gio_opener.hpp"
#include "platform/linux/glib_exit_signals.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/gtk_popup_window.hpp"
#include "platform/linux/gtk_window_host.hpp"
#include "platform/linux/libnotify_notifier.hpp"
#include "platform/linux/libsecret_credentials.hpp"
#include "platform/linux/pulse_audio_input.hpp"
#include "platform/linux/unix_single_instance.hpp"
#include "platform/linux/unsupported_update_installer.hpp"
#include "platform/linux/webkit_bridge.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "platform/linux/x11_shortcuts.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "platform/shortcuts.hpp"
#include "popup/state.hpp"
#include "process_control.hpp"
#include "runtime/runtime.hpp"
#include "shared_state.hpp"
#include "shutdown.hpp"
#include "updater/updater.hpp"
#include "window_background.hpp"

#ifdef VELNO_TEST_STAND_IN
#include "api/client.hpp"
#include "fakes/test_ca.hpp"
#endif

namespace velno {

namespace {

constexpr std::string_view kTarget = "velno_lib";
constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr int kHeapArenas = 2;
constexpr std::size_t kRuntimeWorkers = 2;

[[noreturn]] void fatal(const std::string& message, int code = EXIT_FAILURE) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(code);
}

// The compiled-in folder patterns ("$APPDATA/Velno", "$APPDATA/Velno/**") with the
// application-data base folder put in. The URL schemes stay the adapter's: http, https,
// mailto and tel.

platform::OpenerScope opener_scope() {
  platform::OpenerScope scope;
  auto app_dir = app_data_dir();
  if (!app_dir) return scope;  // no base folder: no folder can be opened
  const std::filesystem::path base = app_dir->parent_path();
  constexpr std::string_view kVariable = "$APPDATA/";
  constexpr std::string_view kBelow = "/**";
  for (std::string_view pattern : compiled_opener_scope().paths) {
    if (!pattern.starts_with(kVariable)) continue;
    pattern.remove_prefix(kVariable.size());
    const bool below = pattern.ends_with(kBelow);
    if (below) pattern.remove_suffix(kBelow.size());
    scope.folders.push_back(platform::FolderScope{base / pattern, below ? platform::FolderScope::Reach::with_descendants
                                                                        : platform::FolderScope::Reach::folder_only});
  }
  return scope;
}

std::string working_folder() {
  std::error_code error;
  const auto folder = std::filesystem::current_path(error);
  return error ? std::string{} : folder.string();
}

// Test builds only: "--update-endpoint https://127.0.0.1:PORT/latest.json" with "--update-pubkey
// <Base64 key file>" points the updater at a local release server, trusted through the test
// authority. Any other origin is ignored.
void test_update_endpoint([[maybe_unused]] const std::vector<std::string>& args,
                          [[maybe_unused]] updater::UpdaterOptions& options) {
#ifdef VELNO_TEST_STAND_IN
  constexpr std::string_view kOrigin = "https://127.0.0.1:";
  std::optional<std::string> endpoint;
  std::optional<std::string> pubkey;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--update-endpoint" && args[i + 1].starts_with(kOrigin)) endpoint = args[i + 1];
    if (args[i] == "--update-pubkey") pubkey = args[i + 1];
  }
  if (!endpoint || !pubkey) return;
  static const std::string roots = std::string{api::public_web_roots()} + "\n" + std::string{testing::test_ca_pem()};
  options.endpoint = *endpoint;
  options.pubkey = *pubkey;
  options.root_pem = roots;
#endif
}

updater::UpdaterOptions updater_options(const AppContext& context, const std::vector<std::string>& args) {
  const UpdaterConfig& config = context.config.updater;
  updater::UpdaterOptions options;
  if (!config.endpoints.empty()) options.endpoint = std::string{config.endpoints.front()};
  options.pubkey = std::string{config.pubkey};
  options.root_pem = api::public_web_roots();
  options.current_version = std::string{context.config.version};
  test_update_endpoint(args, options);
  return options;
}

struct ContextJob {
  std::optional<AppContext> context;
  std::string failure;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context.emplace(build_app_context(assets::embedded_assets()));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown exception";
  }
  return nullptr;
}

// Step 9: the context is a large structure; it is built on a thread of its own with a big
// stack, and the main thread waits for it.
AppContext build_context_on_big_stack() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, kContextStack);
  ContextJob job;
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attributes, &build_context_thread, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) fatal(std::string{"unable to create thread with 8MiB stack: "} + std::strerror(rc));
  pthread_setname_np(thread, "velno-gen-ctx");
  pthread_join(thread, nullptr);
  if (!job.context) {
    fatal("creating the generated application context failed: " + job.failure + "\n", 101);
  }
  return std::move(*job.context);
}

void log_unavailable(std::string_view service, std::string_view consequence) {
  log::info(kTarget, "platform service not available in this build",
            {log::text("service", service), log::text("consequence", consequence)});
}

// Where the tray's icon file goes: the session's runtime folder, else the application folder,
// else the system's temporary folder (the icon is the application's own, nothing private).
std::filesystem::path tray_icon_folder() {
  if (const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR"); runtime_dir != nullptr && runtime_dir[0] == '/') {
    return std::filesystem::path{runtime_dir} / "velno-tray";
  }
  if (auto app_dir = app_data_dir()) return *app_dir / "tray";
  return std::filesystem::temp_directory_path() / ("velno-tray-" + std::to_string(::getuid()));
}

// The pages' storage, cookies and caches: a private folder of the application, so they
// survive a restart and no other user reads them. Empty (WebKit's defaults) when it cannot be made.
std::filesystem::path web_data_folder() {
  auto app_dir = app_data_dir();
  if (!app_dir) return {};
  const auto folder = *app_dir / "webview";
  if (auto made = create_private_dirs(folder); !made) {
    log::warn(kTarget, "page storage folder unavailable; using the web view's default", {log::error(made.error())});
    return {};
  }
  return folder;
}

// Blocking work of the host commands (launching a handler, the clipboard) on the runtime's pool.
runtime::Task<void> run_blocking_job(runtime::Runtime& runtime, std::function<void()> work) {
  auto job = [work = std::move(work)] {
    work();
    return true;
  };
  // Handed over as a named value: g++ 12 destroys a temporary passed straight to a coroutine
  // by value a second time.
  (void)co_await runtime.spawn_blocking(std::move(job));
}

bool wants_automation(const std::vector<std::string>& args) {
#ifdef VELNO_TEST_HOOKS
  for (const auto& arg : args) {
    if (arg == "--automation") return true;
  }
#else
  (void)args;
#endif
  return false;
}

// Test builds only: "--api-base https://127.0.0.1:PORT" points the service client at the local
// stand-in, trusted through the test authority. Any other origin is ignored, so the test
// authority never vouches for a remote host.
api::ClientFactory client_factory(const std::vector<std::string>& args, const SharedState& state) {
#ifdef VELNO_TEST_STAND_IN
  constexpr std::string_view kOrigin = "https://127.0.0.1:";
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--api-base") continue;
    const std::string_view url = args[i + 1];
    const std::string_view port = url.substr(std::min(url.size(), kOrigin.size()));
    if (!url.starts_with(kOrigin) || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    static const std::string roots = std::string{api::public_web_roots()} + "\n" + std::string{testing::test_ca_pem()};
    api::ClientConfig config;
    config.base_url = std::string{url};
    config.root_pem = roots;
    return api::pooled_client_factory(std::move(config));
  }
#else
  (void)args;
#endif
  return api::settings_client_factory(state);
}

// What the first screen does not need: held until the main page has begun to run (its first
// call, on the main loop), or kAfterFirstScreenBound after start-up at the latest (a start
// without a page). The popup's page is held for the same moment.
constexpr auto kAfterFirstScreenBound = std::chrono::seconds{5};
std::vector<std::function<void()>>& after_first_screen_jobs() {
  static std::vector<std::function<void()>> jobs;
  return jobs;
}

// Main loop only.
void run_after_first_screen() {
  for (auto& job : std::exchange(after_first_screen_jobs(), {})) job();
}

runtime::Task<void> bound_after_first_screen(runtime::Runtime& runtime, platform::MainLoop& loop) {
  co_await runtime.sleep_for(kAfterFirstScreenBound);
  loop.post(run_after_first_screen);
}

std::string exit_signal_name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: return std::to_string(signal);
  }
}

}  // namespace

[[noreturn]] void run(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);

  // "--version" answers before anything starts: no log, no single-instance claim, no display.
  if (std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--version") != args.end()) {
    std::printf("Velno %s\n", VELNO_VERSION);
    std::fflush(stdout);
    std::_Exit(EXIT_SUCCESS);
  }

  // Two heaps for every thread of the process, set before any thread exists: with one heap per
  // thread that ever allocated (dozens here, most of them idle pool threads), the memory each
  // had freed stayed with the process and grew with every dictation and service call.
  sys::bound_heap_arenas(kHeapArenas);

  // The web view's and GTK's own texts in Spanish: the environment is changed before any thread.
  platform::prefer_spanish_built_in_texts();

  // 1. The local offset, once, before any other thread exists.
  set_local_offset(query_local_offset(SystemTime{std::chrono::system_clock::now()}));

  // 2.-3. Logging and its first line.
  if (auto logging = log::init_logging(); !logging) {
    fatal("failed to initialize logging: " + fmt_app_error_debug(logging.error()));
  }
  log::log_starting_up(local_offset());
  platform::bridge_glib_logging();
  // Which GL renderer the pages would get decides how they are painted and composited; loading
  // the GL driver takes a while, so it is asked now, beside the rest of the start-up, and read
  // before the first page. Its own detached thread, not std::async: an exit never waits for a
  // driver that hangs.
  static std::shared_future<std::optional<std::string>> gl_renderer;
  {
    std::promise<std::optional<std::string>> answer;
    gl_renderer = answer.get_future().share();
    std::thread{[answer = std::move(answer)]() mutable { answer.set_value(platform::probe_gl_renderer()); }}.detach();
  }

  // The application handle over this build's services.
  static SharedState state;
  // Two workers: the tasks wait far more than they compute (their blocking work and service calls
  // have pools of their own), and each idle worker more is one more thread that a handed-over
  // task wakes.
  static runtime::Runtime runtime{[] {
    runtime::Runtime::Options options;
    options.worker_threads = kRuntimeWorkers;
    return options;
  }()};
  static platform::GtkMainLoop main_loop;
  static platform::GtkWindowHost windows{main_loop};
  static events::EventBus events{windows};
  static platform::X11GlobalShortcuts shortcuts{main_loop};
  static platform::XdgAutostart autostart{"--minimized"};
  static platform::LibnotifyNotifier notifier{"Velno"};
  static platform::GtkPopupWindow popup{main_loop};
  static platform::LibsecretCredentials credentials;
  static platform::PulseAudioInput audio_input;
  // The clipboard is served from the GTK main loop; the paste itself runs on the blocking pool.
  static platform::Gtk3Clipboard clipboard;
  static platform::X11Keyboard keyboard;
  static inject::SteadySleeper paste_sleeper;
  static inject::Injector injector{clipboard, keyboard, paste_sleeper};
  static AppHandle app{state,     runtime,  main_loop, windows,     events,   shortcuts,
                       autostart, notifier, popup,     credentials, injector, client_factory(args, state)};

  // 4. Commands and events.
  static commands::Dispatcher dispatcher{app};
  register_commands(dispatcher);
  if (!events_declared_once()) fatal("the six events are not declared once each, in order");

  // 5. Platform services, in this order. Those whose desktop form comes with later work are
  //    not installed, and the log says what that means.
  platform::UnixSingleInstanceOptions instance_options{.app_id = std::string{kAppIdentifier},
                                                       .door_stem = std::string{kAppIdentifier}};
  instance_options.own_parent = [] { return platform::home_cache_folder(::geteuid()); };
  static platform::UnixSingleInstance single_instance{std::move(instance_options), main_loop};
  auto claim = single_instance.start(platform::Launch{working_folder(), args},
                                     [](platform::Launch) { on_second_instance(windows); });
  // Two full instances would both grab the shortcut and both save the settings, each over the
  // other's changes: where this launch can neither claim nor hand over, it does not start.
  // A launch from the desktop has no terminal: what keeps it from starting is shown as well.
  const auto tell = [](std::string_view body) { (void)notifier.show("Velno", body); };
  if (!claim) {
    log::emit(log::Level::error, kTarget, "Velno cannot start: no single-instance claim could be taken",
              {log::error(claim.error())});
    tell("No se abrió Velno: no hay ninguna carpeta privada donde comprobar si ya está abierto.");
    log::flush();
    fatal("Velno cannot start: no single-instance claim could be taken: " + fmt_app_error(claim.error()));
  }
  if (*claim == platform::SingleInstance::Outcome::handed_over) {
    log::info(kTarget, "another instance is running; it has taken this launch");
    log::flush();
    std::_Exit(EXIT_SUCCESS);
  }
  if (*claim == platform::SingleInstance::Outcome::running_beside) {
    log::emit(log::Level::error, kTarget, "Velno cannot start: another instance holds the claim but does not answer");
    tell("No se abrió Velno: ya hay otro Velno abierto que no responde. Ciérralo y vuelve a intentarlo.");
    log::flush();
    fatal("Velno cannot start: another instance holds the claim but does not answer");
  }
  static platform::GioOpener desktop_opener{opener_scope()};
  // Links from the pages go through this one: a link not opened is told to the person.
  static LinkOpener opener{desktop_opener, app, opener_scope()};
  // updater: built from the application context (step 9), which holds its endpoint and key.
  // process control: restart by exec of this executable with these arguments, and exit.
  static platform::ExecRelauncher relauncher;
  static ProcessControl process_control{single_instance, relauncher, args};
  // notifications: libnotify (in the handle above); autostart: the XDG autostart entry,
  // launched with "--minimized"
  // global shortcut: X11 key grabs, pressed chords handled on the main loop
  shortcuts.set_handler([](const hotkey::Chord& chord, platform::KeyState key_state) {
    hotkey::on_global_shortcut(app, chord, key_state);
  });

  // 6. Every page call goes to the dispatcher; 7. closing "main" hides it; 8. the setup hook.
  auto on_call = [](commands::Call call) {
    static const bool first_call = [] {
      main_loop.post(run_after_first_screen);  // after this call's answer
      return true;
    }();
    (void)first_call;
    commands::dispatch_or_answer_not_found(dispatcher, std::move(call));
  };
  windows.set_window_event_hook([](platform::WindowEvent& event) { hide_main_on_close(windows, event); });
  static platform::AppIndicatorTray tray{tray_icon_folder()};
  const auto setup = [&args] {
    const auto after_first_screen = [](std::function<void()> job) {
      after_first_screen_jobs().push_back(std::move(job));
    };
    runtime.spawn(bound_after_first_screen(runtime, main_loop));
    setup_app(app, args,
              SetupServices{.audio_input = &audio_input, .tray = &tray, .after_first_screen = after_first_screen});
  };

  // 9. The application context.
  static const AppContext context = build_context_on_big_stack();

  // 10. Build the application and hand the main thread to the event loop.
  if (auto gtk = platform::init_gtk(argc, argv); !gtk) {
    fatal("failed to run the application: " + fmt_app_error(gtk.error()));
  }
  // The main window opens in its page's colour for the saved theme: a dark page would otherwise
  // open on GTK's and WebKit's light defaults for as long as the page takes to paint.
  windows.set_page_background(page_canvas_colour(stored_theme(), platform::desktop_prefers_dark()));
  // Bounded: a driver that hangs leaves the painting to WebKit rather than the window unopened.
  const auto renderer = [] {
    const bool known = gl_renderer.wait_for(std::chrono::seconds{5}) == std::future_status::ready;
    return known ? gl_renderer.get() : std::nullopt;
  };
  platform::BridgeOptions bridge_options{
      .automation = wants_automation(args), .data_folder = web_data_folder(), .gl_renderer = renderer};
#ifdef VELNO_DEV_PAGES
  bridge_options.dev_url = std::string{context.config.dev_url};
#endif
  static platform::WebkitBridge bridge{context, main_loop, &opener, on_call, std::move(bridge_options)};
  // The host's own commands: a table of their own, each call checked against the grant.
  static host::HostCommandTable host_commands{context.capability};
  static const host::HostServices host_services{
      .windows = &windows,
      .opener = &opener,
      .clipboard = &clipboard,
      .run_blocking = [](std::function<void()> work) { runtime.spawn(run_blocking_job(runtime, std::move(work))); },
      .platform_name = "linux"};
  host::register_host_services(host_commands, host_services);
  static platform::UnsupportedUpdateInstaller update_installer;
  static updater::Updater updater{updater_options(context, args), update_installer};
  if (!updater.is_configured()) log_unavailable("updater", "no update public key in this build; every check fails");
  // What a download cut short by a kill or a crash left behind; one of a running instance stays.
  runtime.spawn(run_blocking_job(runtime, [] { (void)updater.remove_abandoned_downloads(); }));
  host::register_update_process_commands(
      host_commands, host::UpdateProcessServices{.app = &app, .updater = &updater, .process = &process_control});
  bridge.set_host_call_handler([](host::HostCall call) { host_commands.dispatch(std::move(call)); });
  // The popup page is served by the same bridge, and events reach it like every other page.
  popup.set_view_factory([](std::string_view page) {
    auto* view = bridge.create_view("popup", page);
    windows.add_page("popup", view);
    return view;
  });
  // An idle popup page waits for this event instead of polling at the pace of a dictation.
  popup::set_popup_nudge_sink([] { (void)windows.emit_to_window("popup", popup::kPopupChangedEvent, "null"); });
  // Every exit (the tray's quit, process:exit, the signals below) ends by this deadline even
  // if a step hangs beyond its bound, and the lines queued by then are written first.
  state.manage(std::make_shared<ExitDeadline>(kExitDeadline, [](int code) {
    log::warn(kTarget, "the orderly exit did not end in time; ending now", {log::value("code", code)});
    updater.discard_download();
    log::flush(std::chrono::milliseconds{250});
    std::_Exit(code);
  }));
  // The end of the desktop session (logout, `kill`, Ctrl+C) takes the tray's orderly exit:
  // the running capture's WAV is finished and the queued log lines are written.
  platform::watch_exit_signals([](int signal) {
    static bool exiting = false;
    if (std::exchange(exiting, true)) return;  // the exit under way is bounded already
    log::info(kTarget, "exit signal received; exiting in order", {log::value("signal", exit_signal_name(signal))});
    begin_orderly_exit(app, 128 + signal);
  });
  const int code = windows.run(context, bridge, setup);

  // 11. The requested exit. A clipboard manager, when one runs, takes over what we still own
  //     (a restored clipboard), so the user's clipboard outlives us. Queued log lines get a
  //     moment to reach the file.
  platform::Gtk3Clipboard::store_at_exit();
  // A download under way ends with the process; its partial package must not outlive it.
  updater.discard_download();
  log::flush();
  std::_Exit(code);
}

}  // namespace velno
