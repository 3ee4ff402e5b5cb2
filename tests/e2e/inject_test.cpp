// The injection adapters for real, under a private Xvfb (tests/e2e/x11-env.sh): the GTK
// clipboard served from this process's main loop, XTest keys, and a separate GTK process
// (velno-inject-target, path in VELNO_INJECT_TARGET) whose focused text view receives them.
// Other clients read the clipboard with xclip; a small clipboard manager stands in for a real
// one (velno-fake-clipboard-manager, path in VELNO_FAKE_CLIPBOARD_MANAGER), a window that asks
// for the clipboard late stands in for a busy application (velno-late-reader, path in
// VELNO_LATE_READER), and xterm is a window where Ctrl+V is no paste; bash in xterm, rxvt and an
// xterm inside tabbed (under openbox) shows what a shell makes of it all. Tests named Xtest* need
// the XTEST extension; NoXtest* need a server started without it.
#include <gtest/gtest.h>
// Xlib after GoogleTest: its None and Bool macros clash with GoogleTest's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "inject/paste.hpp"
#include "inject/paste_queue.hpp"
#include "inject/report.hpp"
#include "inject/sleeper.hpp"
#include "inject/terminal.hpp"
#include "inject/typing.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "runtime/runtime.hpp"

namespace velno {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: only a broken adapter, server or client waits this long.
constexpr auto kWaitLimit = 10s;

const std::string kPrevious = "texto anterior del usuario";
const std::string kTranscript = "¿Qué tal, señora? Añadir acentos: áéíóú ÁÉÍÓÚ ü Ñ ¡sí! 🎤😀";
const std::string kDictation = "¿Qué tal, señor Muñoz? Añadí «comillas», el pingüino y 3,5 € — ¡listo! 🎉";

/// Runs the GTK main loop until `done` answers true or the limit passes.
bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

/// Runs `work` on another thread while this one serves the main loop (as the blocking pool
/// and the GTK loop do in the application).
template <class F>
auto off_main_loop(F work) -> decltype(work()) {
  auto future = std::async(std::launch::async, std::move(work));
  const bool finished = serve_until([&] { return future.wait_for(0s) == std::future_status::ready; });
  if (!finished) ADD_FAILURE() << "work off the main loop did not finish in time";
  future.wait();  // the adapters bound their own waits
  return future.get();
}

struct Output {
  int status = -1;
  std::string out;
};

/// Runs a command to its end (stdin from `input`) while serving the main loop, since the
/// command may ask this process for the clipboard.
/// Output is read only when `capture` is set: `xclip -i` leaves a child behind that owns the
/// selection and would hold a captured output open.
Output run_serving(const std::vector<std::string>& argv, const std::string& input = {}, bool capture = true) {
  std::vector<gchar*> args;
  for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
  args.push_back(nullptr);
  GPid pid = 0;
  gint in_fd = -1;
  gint out_fd = -1;
  GError* error = nullptr;
  Output result;
  const int flags = G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | (capture ? 0 : G_SPAWN_STDOUT_TO_DEV_NULL);
  if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr, static_cast<GSpawnFlags>(flags), nullptr, nullptr, &pid,
                                &in_fd, capture ? &out_fd : nullptr, nullptr, &error)) {
    ADD_FAILURE() << "spawn " << argv[0] << ": " << error->message;
    g_error_free(error);
    return result;
  }
  std::thread feeder{[in_fd, input] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(in_fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(in_fd);
  }};
  std::promise<std::string> read_all;
  auto out_future = read_all.get_future();
  std::thread reader{[out_fd, &read_all] {
    std::string out;
    if (out_fd < 0) {
      read_all.set_value(std::move(out));
      return;
    }
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(out_fd, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<std::size_t>(n));
    ::close(out_fd);
    read_all.set_value(std::move(out));
  }};
  bool exited = false;
  g_child_watch_add(
      pid,
      [](GPid child, gint status, gpointer data) {
        auto* r = static_cast<std::pair<bool*, int*>*>(data);
        *r->first = true;
        *r->second = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        g_spawn_close_pid(child);
        delete r;
      },
      new std::pair<bool*, int*>{&exited, &result.status});
  if (!serve_until([&] { return exited; })) {
    ADD_FAILURE() << argv[0] << " did not exit in time";
    ::kill(pid, SIGKILL);
    serve_until([&] { return exited; });
  }
  feeder.join();
  reader.join();
  result.out = out_future.get();
  return result;
}

std::string clipboard_via_xclip(const std::string& target = "UTF8_STRING") {
  const Output o = run_serving({"xclip", "-o", "-selection", "clipboard", "-t", target});
  EXPECT_EQ(o.status, 0) << "xclip -o -t " << target;
  return o.out;
}

/// Stops `pid` now and lets it go on after `duration`; join the thread.
std::thread stop_process_for(GPid pid, std::chrono::milliseconds duration) {
  ::kill(pid, SIGSTOP);
  return std::thread{[pid, duration] {
    std::this_thread::sleep_for(duration);
    ::kill(pid, SIGCONT);
  }};
}

/// A program that reads the clipboard every 250 ms, as a clipboard manager or a clipboard sync
/// does; stopped again on destruction.
class Poller {
 public:
  Poller() {
    const gchar* argv[] = {"sh", "-c", "while :; do xclip -o -selection clipboard >/dev/null 2>&1; sleep 0.25; done",
                           nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &pid_,
                       &error)) {
      ADD_FAILURE() << "spawn the poller: " << error->message;
      g_error_free(error);
    }
  }
  ~Poller() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      g_spawn_close_pid(pid_);
    }
  }
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

 private:
  GPid pid_ = 0;
};

/// A helper program whose output lines are collected: by default the application being typed
/// into, a separate GTK process with a focused text view.
class Target {
 public:
  Target() : Target(std::getenv("VELNO_INJECT_TARGET")) {}
  explicit Target(const char* path, std::vector<std::string> args = {}) {
    if (path == nullptr) {
      ADD_FAILURE() << "the helper's path is not set";
      return;
    }
    std::vector<gchar*> argv{const_cast<gchar*>(path)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    gint out_fd = -1;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid_, nullptr,
                                  &out_fd, nullptr, &error)) {
      ADD_FAILURE() << "spawn target: " << error->message;
      g_error_free(error);
      return;
    }
    reader_ = std::thread{[this, out_fd] {
      FILE* in = ::fdopen(out_fd, "r");
      char* line = nullptr;
      std::size_t size = 0;
      ssize_t n = 0;
      while ((n = ::getline(&line, &size, in)) > 0) {
        std::string text{line, static_cast<std::size_t>(n)};
        if (!text.empty() && text.back() == '\n') text.pop_back();
        std::lock_guard lock{mutex_};
        lines_.push_back(std::move(text));
      }
      std::free(line);
      std::fclose(in);
    }};
  }
  ~Target() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (reader_.joinable()) reader_.join();
    if (pid_ > 0) g_spawn_close_pid(pid_);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  GPid pid() const { return pid_; }
  /// Every line that starts with `prefix`, without it, as they came so far.
  std::vector<std::string> values(const std::string& prefix) {
    std::lock_guard lock{mutex_};
    std::vector<std::string> found;
    for (const auto& l : lines_) {
      if (l.rfind(prefix, 0) == 0) found.push_back(l.substr(prefix.size()));
    }
    return found;
  }

  bool wait_for_focus() { return wait_for_line("focused"); }
  bool wait_for_line(const std::string& line) {
    return serve_until([&] {
      std::lock_guard lock{mutex_};
      return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    });
  }
  bool wait_for_line_starting(const std::string& prefix) {
    return serve_until([&] {
      std::lock_guard lock{mutex_};
      return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    });
  }

  /// The first line that starts with `prefix`, without the prefix, once there is one.
  std::optional<std::string> wait_for_value(const std::string& prefix) {
    if (!wait_for_line_starting(prefix)) return std::nullopt;
    std::lock_guard lock{mutex_};
    for (const auto& l : lines_) {
      if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
    }
    return std::nullopt;
  }

  /// The text view's text once it equals `want`, else its last text when the wait ends.
  std::string wait_for_text(const std::string& want, std::chrono::milliseconds limit = kWaitLimit) {
    serve_until([&] { return text() == want; }, limit);
    return text();
  }

  /// The text of its window, or of the one whose lines start with `prefix` ("text2 ").
  std::string text(const std::string& prefix = "text ") {
    std::lock_guard lock{mutex_};
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
      if (it->rfind(prefix, 0) == 0) return from_hex(it->substr(prefix.size()));
    }
    return {};
  }

  static std::string to_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
      hex += digits[static_cast<unsigned char>(c) >> 4];
      hex += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
  }
  static std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
  }

 private:
  GPid pid_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

/// The whole core keymap, to check that typing leaves it as it found it.
std::vector<KeySym> keymap_dump() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  int min = 0;
  int max = 0;
  XDisplayKeycodes(display, &min, &max);
  int width = 0;
  KeySym* rows = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &width);
  std::vector<KeySym> dump(rows, rows + (max - min + 1) * width);
  XFree(rows);
  XCloseDisplay(display);
  return dump;
}

platform::KeyPlan typing_plan(std::string_view text) {
  const auto records = inject::unicode_typing_inputs(text);
  return platform::KeyPlan(records.begin(), records.end());
}

/// A paste through the real adapters. The keyboard keeps the keycodes it bound until it is
/// destroyed: pass one that outlives a window reading its keys late.
Result<inject::InjectOutcome> paste(const std::string& text, platform::X11Keyboard* keyboard = nullptr) {
  return off_main_loop([text, keyboard] {
    platform::Gtk3Clipboard clipboard;
    platform::X11Keyboard own;
    inject::SteadySleeper sleeper;
    inject::Injector injector{clipboard, keyboard != nullptr ? *keyboard : own, sleeper};
    return injector.paste_transcript(text);
  });
}

void set_previous_text() {
  ASSERT_EQ(run_serving({"xclip", "-i", "-selection", "clipboard"}, kPrevious, false).status, 0);
  // xclip forks before its child takes the clipboard: wait until the child owns it.
  const bool owned = serve_until([] {
    return run_serving({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}).out == kPrevious;
  });
  ASSERT_TRUE(owned) << "xclip did not take the clipboard";
}

/// Typed after everything sent so far: a window handles its keys in their order, so once it
/// shows this, every earlier key was handled (and a Ctrl+V among them has asked for its text).
void type_mark(const std::string& mark) {
  const platform::KeyPlan keys = typing_plan(mark);
  EXPECT_EQ(off_main_loop([&keys] { return platform::X11Keyboard{}.send(keys); }), keys.size());
}

const std::string kPastedMark = "[fin]";

/// A Ctrl+V of kPastedMark, owned by another client than the one that served the pastes: a
/// request made before it was answered by the earlier owner while this waited for xclip, so
/// what it brought comes before the mark.
void paste_mark() {
  ASSERT_EQ(run_serving({"xclip", "-i", "-selection", "clipboard"}, kPastedMark, false).status, 0);
  ASSERT_TRUE(serve_until([] {
    return run_serving({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}).out == kPastedMark;
  }));
  const platform::KeyPlan keys = inject::ctrl_v_inputs();
  EXPECT_EQ(off_main_loop([&keys] { return platform::X11Keyboard{}.send(keys); }), keys.size());
}

/// Nothing more of the pastes reaches the focused target than `landed`: a key or a paste still
/// on its way would come before the marks.
void expect_nothing_more(Target& target, const std::string& landed) {
  type_mark("#");
  EXPECT_EQ(target.wait_for_text(landed + "#"), landed + "#") << "no key after the pastes";
  paste_mark();
  EXPECT_EQ(target.wait_for_text(landed + "#" + kPastedMark), landed + "#" + kPastedMark) << "no paste after them";
}

// ---- with XTEST -------------------------------------------------------------------------

TEST(Xtest, PastesIntoTheFocusedWindowAndPutsThePreviousTextBack) {
  set_previous_text();
  Target target;
  ASSERT_TRUE(target.wait_for_focus());

  const auto started = Clock::now();
  EXPECT_EQ(paste(kTranscript), inject::InjectOutcome::pasted);
  EXPECT_GE(Clock::now() - started, 160ms) << "60 ms before the keys, 100 ms after the window's fetch";

  EXPECT_EQ(target.wait_for_text(kTranscript), kTranscript);
  EXPECT_EQ(clipboard_via_xclip(), kPrevious) << "restored after the window fetched the text";
}

TEST(Xtest, WaitsForAWindowThatFetchesLateBeforePuttingThePreviousTextBack) {
  set_previous_text();
  // Busy for 1.5 s after Ctrl+V: a fixed wait before the restore would hand it the old text.
  Target reader{std::getenv("VELNO_LATE_READER"), {"1500"}};
  ASSERT_TRUE(reader.wait_for_focus());

  EXPECT_EQ(paste(kDictation), inject::InjectOutcome::pasted);

  const auto pasted = reader.wait_for_value("pasted ");
  ASSERT_TRUE(pasted.has_value());
  EXPECT_EQ(Target::from_hex(*pasted), kDictation);
  EXPECT_EQ(clipboard_via_xclip(), kPrevious);
}

TEST(Xtest, OnlyTheFocusedWindowsFetchMakesThePasteDeliveredWhileAnotherProgramPollsTheClipboard) {
  set_previous_text();
  Poller poller;
  struct Case {
    const char* name;
    bool stop;  // else busy
  };
  for (const Case c : {Case{"busy 700 ms", false}, Case{"stopped 1.5 s", true}}) {
    SCOPED_TRACE(c.name);
    Target reader{std::getenv("VELNO_LATE_READER"), {c.stop ? "0" : "700"}};
    ASSERT_TRUE(reader.wait_for_focus());
    std::thread resume;
    if (c.stop) resume = stop_process_for(reader.pid(), 1500ms);

    EXPECT_EQ(paste(kDictation), inject::InjectOutcome::pasted);
    if (resume.joinable()) resume.join();

    const auto pasted = reader.wait_for_value("pasted ");
    ASSERT_TRUE(pasted.has_value());
    EXPECT_EQ(Target::from_hex(*pasted), kDictation) << "never the old clipboard";
    EXPECT_EQ(clipboard_via_xclip(), kPrevious);
  }
}

TEST(Xtest, LeavesTheTextForAWindowStoppedBeyondTheBoundAndTypesNothing) {
  set_previous_text();
  Target reader{std::getenv("VELNO_LATE_READER"), {"0"}};
  ASSERT_TRUE(reader.wait_for_focus());

  std::thread resume = stop_process_for(reader.pid(), 5s);
  EXPECT_EQ(paste(kDictation), inject::InjectOutcome::left_on_clipboard);
  resume.join();

  // Its Ctrl+V, served late, gets the transcript, once.
  const auto pasted = reader.wait_for_value("pasted ");
  ASSERT_TRUE(pasted.has_value());
  EXPECT_EQ(Target::from_hex(*pasted), kDictation);
  EXPECT_EQ(clipboard_via_xclip(), kDictation);
  // A second Ctrl+V, sent while it was stopped, would be read before the mark's.
  paste_mark();
  const std::string mark = Target::to_hex(kPastedMark);
  ASSERT_TRUE(serve_until([&] { return reader.values("pasted ").back() == mark; }));
  EXPECT_EQ(reader.values("pasted "), (std::vector<std::string>{*pasted, mark}));
}

TEST(Xtest, TwoPastesAskedForTogetherLandWholeAndInTheirOrder) {
  set_previous_text();
  Target target;
  ASSERT_TRUE(target.wait_for_focus());
  platform::Gtk3Clipboard clipboard;
  platform::X11Keyboard keyboard;
  inject::SteadySleeper sleeper;
  inject::Injector injector{clipboard, keyboard, sleeper};
  // One worker: the two tasks begin in the order they were spawned, as two transcripts that
  // arrive one after the other do. With more, which one reaches the queue first is a race.
  runtime::Runtime::Options one_worker;
  one_worker.worker_threads = 1;
  runtime::Runtime runtime{one_worker};

  auto first = runtime.spawn_future(inject::paste_and_report(runtime, injector, "Dictado 161. ", {}));
  auto second = runtime.spawn_future(inject::paste_and_report(runtime, injector, "Dictado 162. ", {}));
  ASSERT_TRUE(serve_until([&] {
    return first.wait_for(0s) == std::future_status::ready && second.wait_for(0s) == std::future_status::ready;
  }));

  EXPECT_EQ(target.wait_for_text("Dictado 161. Dictado 162. "), "Dictado 161. Dictado 162. ");
  EXPECT_EQ(clipboard_via_xclip(), kPrevious);
}

TEST(Xtest, ASecondConnectionOfTheFocusedApplicationReadingCountsAsItsPaste) {
  set_previous_text();
  Poller poller;  // a program polling the clipboard still never counts
  Target reader{std::getenv("VELNO_LATE_READER"), {"0", "second-connection"}};
  ASSERT_TRUE(reader.wait_for_focus());

  EXPECT_EQ(paste(kDictation), inject::InjectOutcome::pasted);

  const auto pasted = reader.wait_for_value("pasted ");
  ASSERT_TRUE(pasted.has_value());
  EXPECT_EQ(Target::from_hex(*pasted), kDictation);
  EXPECT_EQ(clipboard_via_xclip(), kPrevious) << "the person's clipboard comes back";
}

/// Notifications the dictation flow shows, as their bodies.
struct Notices {
  std::mutex mutex;
  std::vector<std::string> bodies;
  inject::Notify notify() {
    return [this](std::string, std::string body) {
      std::lock_guard lock{mutex};
      bodies.push_back(std::move(body));
    };
  }
  std::vector<std::string> shown() {
    std::lock_guard lock{mutex};
    return bodies;
  }
};

const std::string kIgnoredNotice =
    "Texto copiado al portapapeles. La ventana activa no pega con Ctrl+V: pégalo con su propia opción de pegar.";
const std::string kUnansweredNotice =
    "Texto copiado al portapapeles. La ventana activa aún no ha respondido: si no aparece en unos segundos, pégalo "
    "con Ctrl+V.";

TEST(Xtest, TwoDictationsIntoAWindowStoppedFiveSecondsLandOnceEachInTheirOrder) {
  set_previous_text();
  Target target;
  ASSERT_TRUE(target.wait_for_focus());
  platform::Gtk3Clipboard clipboard;
  platform::X11Keyboard keyboard;
  inject::SteadySleeper sleeper;
  inject::Injector injector{clipboard, keyboard, sleeper};
  runtime::Runtime::Options one_worker;
  one_worker.worker_threads = 1;
  runtime::Runtime runtime{one_worker};
  Notices notices;

  // The second dictation comes while the first Ctrl+V waits in the stopped window.
  std::thread resume = stop_process_for(target.pid(), 5s);
  auto first = runtime.spawn_future(inject::paste_and_report(runtime, injector, "Primero. ", notices.notify()));
  auto second = runtime.spawn_future(inject::paste_and_report(runtime, injector, "Segundo. ", notices.notify()));
  ASSERT_TRUE(serve_until([&] {
    return first.wait_for(0s) == std::future_status::ready && second.wait_for(0s) == std::future_status::ready;
  }));
  resume.join();

  EXPECT_EQ(target.wait_for_text("Primero. Segundo. "), "Primero. Segundo. ") << "none twice, none lost";
  EXPECT_EQ(notices.shown(), std::vector<std::string>{kUnansweredNotice}) << "the first may still paste by itself";
  EXPECT_EQ(clipboard_via_xclip(), kPrevious);
  expect_nothing_more(target, "Primero. Segundo. ");
}

const std::string kKeptAsideNotice =
    "Este dictado no se ha pegado: la ventana activa aún no ha pegado el anterior. Puedes copiarlo desde el Historial.";

/// The pastes of one injector through its queue, each reported as the dictation flow does.
class Dictations {
 public:
  Dictations() : runtime_{one_worker()} {}

  /// Queues a paste of `text`; its outcome is reported to notices() once it has run.
  std::future<Result<inject::PasteResult>> dictate(std::string text) {
    auto work = [](runtime::Runtime& rt, inject::Injector& injector, std::string t,
                   inject::Notify notify) -> runtime::Task<Result<inject::PasteResult>> {
      const std::size_t chars = t.size();
      auto outcome = co_await injector.queue().paste(rt, std::move(t));
      inject::report_paste_outcome(outcome, chars, notify);
      if (!outcome) co_return fail(AppError::unexpected("join"));
      co_return std::move(*outcome);
    };
    return runtime_.spawn_future(work(runtime_, injector_, std::move(text), notices_.notify()));
  }
  /// The outcome of a queued paste, serving the main loop meanwhile.
  std::optional<inject::PasteResult> outcome(std::future<Result<inject::PasteResult>>& pending,
                                             std::chrono::milliseconds limit = kWaitLimit) {
    if (!serve_until([&] { return pending.wait_for(0s) == std::future_status::ready; }, limit)) return std::nullopt;
    auto result = pending.get();
    if (!result) return std::nullopt;
    return *result;
  }
  std::vector<std::string> notices() { return notices_.shown(); }

 private:
  static runtime::Runtime::Options one_worker() {
    // One worker: the tasks begin in the order they were spawned.
    runtime::Runtime::Options options;
    options.worker_threads = 1;
    return options;
  }

  platform::Gtk3Clipboard clipboard_;
  platform::X11Keyboard keyboard_;
  inject::SteadySleeper sleeper_;
  inject::Injector injector_{clipboard_, keyboard_, sleeper_};
  Notices notices_;
  runtime::Runtime runtime_;
};

/// Runs `command` (xdotool, the person's hand) after `delay`, off the main loop; join the thread.
std::thread later(std::chrono::milliseconds delay, std::string command) {
  return std::thread{[delay, command = std::move(command)] {
    std::this_thread::sleep_for(delay);
    [[maybe_unused]] const int status = std::system(command.c_str());
  }};
}

bool focus_window_of(GPid pid) {
  // --all: by default a window of either process matches the name.
  return run_serving({"xdotool", "search", "--sync", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name",
                      "velno inject target", "windowfocus", "--sync"},
                     {}, false)
             .status == 0;
}

TEST(Xtest, ThreeDictationsIntoAWindowStoppedTwelveSecondsLandOnceInOrderOrAreKeptAsideAndTold) {
  set_previous_text();
  Target target;
  ASSERT_TRUE(target.wait_for_focus());
  Dictations dictations;

  std::thread resume = stop_process_for(target.pid(), 12s);
  const std::vector<std::string> texts{"Primero. ", "Segundo. ", "Tercero y último. "};
  std::vector<std::future<Result<inject::PasteResult>>> pending;
  for (const auto& text : texts) pending.push_back(dictations.dictate(text));
  std::vector<inject::PasteResult> outcomes;
  for (auto& p : pending) {
    const auto outcome = dictations.outcome(p, 30s);
    ASSERT_TRUE(outcome.has_value());
    outcomes.push_back(*outcome);
    if (outcomes.size() == 1) {
      ASSERT_EQ(outcome->undelivered, inject::Undelivered::unanswered);
      EXPECT_EQ(clipboard_via_xclip(), texts[0]) << "its notice says it is on the clipboard";
    }
  }
  resume.join();

  std::string landed;
  std::vector<std::string> notices{kUnansweredNotice};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (outcomes[i].undelivered == inject::Undelivered::kept_aside) {
      notices.push_back(kKeptAsideNotice);
    } else {
      landed += texts[i];
    }
  }
  EXPECT_EQ(target.wait_for_text(landed), landed) << "in order, none twice, none lost";
  EXPECT_EQ(dictations.notices(), notices) << "each one not landed is told";
  EXPECT_TRUE(serve_until([] { return clipboard_via_xclip() == kPrevious; })) << "the person's clipboard comes back";
  expect_nothing_more(target, landed);
}

TEST(Xtest, ADictationIntoAnotherWindowOfTheSameClassGoesAtOnceWhileTheFirstOneWaits) {
  set_previous_text();
  Target first;
  ASSERT_TRUE(first.wait_for_focus());
  Target second;
  ASSERT_TRUE(second.wait_for_focus());
  ASSERT_TRUE(focus_window_of(first.pid()));
  Dictations dictations;

  std::thread resume = stop_process_for(first.pid(), 6s);
  auto one = dictations.dictate("Primero. ");
  const auto first_outcome = dictations.outcome(one);
  ASSERT_TRUE(first_outcome.has_value());
  EXPECT_EQ(first_outcome->undelivered, inject::Undelivered::unanswered);
  ASSERT_TRUE(focus_window_of(second.pid()));
  auto two = dictations.dictate("Segundo. ");
  EXPECT_EQ(dictations.outcome(two), (inject::PasteResult{inject::InjectOutcome::pasted, inject::PasteKey::ctrl_v}));
  EXPECT_EQ(second.wait_for_text("Segundo. "), "Segundo. ");
  resume.join();

  EXPECT_EQ(first.wait_for_text("Primero. "), "Primero. ") << "the first window gets its own text when it wakes";
  EXPECT_TRUE(serve_until([] { return clipboard_via_xclip() == kPrevious; })) << "the person's clipboard comes back";
  EXPECT_EQ(dictations.notices(), std::vector<std::string>{kUnansweredNotice});
  ASSERT_TRUE(focus_window_of(first.pid()));
  expect_nothing_more(first, "Primero. ");
  ASSERT_TRUE(focus_window_of(second.pid()));
  expect_nothing_more(second, "Segundo. ");
}

TEST(Xtest, AWindowAliveThatIgnoresCtrlVHoldsNoLaterDictation) {
  set_previous_text();
  Target target{std::getenv("VELNO_INJECT_TARGET"), {"--ignore-paste"}};
  ASSERT_TRUE(target.wait_for_focus());
  Dictations dictations;

  auto one = dictations.dictate("Primero. ");
  auto two = dictations.dictate("Segundo. ");
  const inject::PasteResult left{inject::InjectOutcome::left_on_clipboard, inject::PasteKey::ctrl_v,
                                 inject::Undelivered::ignored};
  EXPECT_EQ(dictations.outcome(one), left) << "it handled its keys: nothing waits there";
  EXPECT_EQ(dictations.outcome(two), left) << "not kept aside behind the first";
  EXPECT_EQ(clipboard_via_xclip(), "Segundo. ");
  type_mark("#");
  EXPECT_EQ(target.wait_for_text("#"), "#") << "Ctrl+V pastes nothing there, and nothing was typed";
  // Never told to press the key that did nothing there.
  EXPECT_EQ(dictations.notices(), std::vector<std::string>(2, kIgnoredNotice));
}

TEST(Xtest, ThePersonsOwnCtrlVASecondAfterAPastePastesTheirOwnClipboard) {
  set_previous_text();
  Target target;
  ASSERT_TRUE(target.wait_for_focus());

  EXPECT_EQ(paste(kDictation), inject::InjectOutcome::pasted);
  ASSERT_EQ(target.wait_for_text(kDictation), kDictation);
  serve_until([] { return false; }, 1s);  // the person's pause
  ASSERT_EQ(run_serving({"xdotool", "key", "--clearmodifiers", "ctrl+v"}, {}, false).status, 0);

  EXPECT_EQ(target.wait_for_text(kDictation + kPrevious), kDictation + kPrevious);
}

/// Chromium showing one text area whose paste handler keeps the page busy, for the next of the
/// given delays at each paste; the window's title tells whether the page has the focus and, after
/// a colon, the area's text as hex (Chromium trims a title's spaces). Chromium takes the keyboard focus through a
/// window manager: openbox runs while the page does.
class ChromiumPage {
 public:
  // A loaded machine has taken 15 s to show its first window.
  static constexpr auto kChromiumStart = 40s;

  explicit ChromiumPage(const std::string& delays) {
    const gchar* openbox[] = {"openbox", nullptr};
    GError* spawn_error = nullptr;
    if (!g_spawn_async(
            nullptr, const_cast<gchar**>(openbox), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, &window_manager_, &spawn_error)) {
      ADD_FAILURE() << "spawn openbox: " << spawn_error->message;
      g_error_free(spawn_error);
    }
    char folder[] = "/tmp/velno-chromium.XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
      ADD_FAILURE() << "mkdtemp";
      return;
    }
    folder_ = folder;
    if (FILE* page = std::fopen((folder_ + "/page.html").c_str(), "w")) {
      std::fputs(R"(<!doctype html><meta charset="utf-8"><title>velno-page</title>
<textarea id="area" autofocus></textarea>
<script>
const delays = location.hash.slice(1).split(",").map(Number);
let pastes = 0;
const show = () => {
  const hex = Array.from(new TextEncoder().encode(area.value), b => b.toString(16).padStart(2, "0")).join("");
  document.title = "velno-page " + (document.hasFocus() ? "focused" : "waiting") + " :" + hex;
};
area.addEventListener("paste", () => {
  const busy = delays[pastes++] || 0;
  const start = performance.now();
  while (performance.now() - start < busy) {}
});
area.addEventListener("input", show);
window.addEventListener("focus", () => { area.focus(); show(); });
area.focus();
show();
</script>
)",
                 page);
      std::fclose(page);
    }
    const std::vector<std::string> argv{"chromium",
                                        "--no-sandbox",
                                        "--disable-gpu",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--password-store=basic",
                                        "--user-data-dir=" + folder_ + "/profile",
                                        "--window-size=600,300",
                                        "--app=file://" + folder_ + "/page.html#" + delays};
    std::vector<gchar*> args;
    for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    const auto flags =
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    if (!g_spawn_async(nullptr, args.data(), nullptr, flags, nullptr, nullptr, &pid_, &error)) {
      ADD_FAILURE() << "spawn chromium: " << error->message;
      g_error_free(error);
    }
  }
  ~ChromiumPage() {
    for (const GPid pid : {pid_, window_manager_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      g_spawn_close_pid(pid);
    }
    // Its helper processes may still write to the profile for a moment.
    serve_until([&] { return run_serving({"rm", "-rf", folder_}, {}, false).status == 0; }, 5s);
  }
  ChromiumPage(const ChromiumPage&) = delete;
  ChromiumPage& operator=(const ChromiumPage&) = delete;

  /// Once the page is shown, activates its window and waits for the page to have the focus. A
  /// search fails while Chromium makes and drops its windows: tried again.
  bool shown_and_focused() {
    return serve_until(
        [&] {
          if (title().rfind("velno-page focused :", 0) == 0) return true;
          run_serving({"xdotool", "search", "--onlyvisible", "--name", "^velno-page", "windowactivate"}, {}, false);
          serve_until([] { return false; }, 200ms);
          return false;
        },
        kChromiumStart);
  }
  /// The text area's text once it equals `want`, else when the wait ends.
  std::string wait_for_text(const std::string& want) {
    serve_until([&] { return text() == want; });
    return text();
  }
  std::string text() {
    const std::string shown = title();
    const auto colon = shown.rfind(':');
    return colon == std::string::npos ? std::string{} : Target::from_hex(shown.substr(colon + 1));
  }

 private:
  std::string title() {
    std::string out = run_serving({"xdotool", "search", "--onlyvisible", "--name", "^velno-page", "getwindowname"}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::string folder_;
  GPid pid_ = 0;
  GPid window_manager_ = 0;
};

TEST(Xtest, AChromiumPageWhosePasteHandlerTakesSecondsGetsTheTextOnceAndThePersonTheirClipboardBack) {
  // Chromium reads the clipboard before the page's paste event and again after its handler.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"100 ms", "Cien. "}, {"700 ms", "Setecientos. "}, {"2.5 s", "Dos y medio. "}, {"4 s", "Cuatro. "}};
  ChromiumPage page{"100,700,2500,4000,2500"};
  Target elsewhere;  // another window the person types into
  ASSERT_TRUE(elsewhere.wait_for_focus());
  ASSERT_TRUE(page.shown_and_focused());
  std::string want;
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    set_previous_text();
    EXPECT_EQ(paste(text), inject::InjectOutcome::pasted);
    want += text;
    EXPECT_EQ(page.wait_for_text(want), want);
    EXPECT_EQ(clipboard_via_xclip(), kPrevious);
  }
  {
    SCOPED_TRACE("2.5 s, the person typing into another window 1 s in");
    set_previous_text();
    std::thread person = later(1s,
                               "xdotool search --name '^velno inject target$' windowactivate --sync && xdotool "
                               "type abc");
    EXPECT_EQ(paste("Otra vez. "), inject::InjectOutcome::pasted);
    want += "Otra vez. ";
    EXPECT_EQ(page.wait_for_text(want), want) << "a key elsewhere never empties a paste in progress";
    person.join();
    EXPECT_EQ(elsewhere.wait_for_text("abc"), "abc");
    EXPECT_TRUE(serve_until([] { return clipboard_via_xclip() == kPrevious; }));
    // The page's title still says it has the focus: it is given the focus back first.
    run_serving({"xdotool", "search", "--onlyvisible", "--name", "^velno-page", "windowactivate", "--sync"}, {}, false);
    ASSERT_TRUE(page.shown_and_focused());
  }
  // Within the time its reads are still answered the transcript, the person's own Ctrl+V a second
  // later pastes their own clipboard.
  serve_until([] { return false; }, 1s);
  ASSERT_EQ(run_serving({"xdotool", "key", "--clearmodifiers", "ctrl+v"}, {}, false).status, 0);
  want += kPrevious;
  EXPECT_EQ(page.wait_for_text(want), want);
}

/// xterm, where Ctrl+V is no paste, with its terminal in raw mode and every byte it sends to
/// the program written to a file: what a shell at the prompt would receive, Return included.
class Terminal {
 public:
  /// `options` go to xterm before its program (names of its own: {"-name", "a", "-class", "A"}).
  explicit Terminal(std::vector<std::string> options = {}) {
    char folder[] = "/tmp/velno-terminal.XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
      ADD_FAILURE() << "mkdtemp";
      return;
    }
    folder_ = folder;
    const std::string script = "stty raw -echo && : > " + folder_ + "/ready && exec cat > " + folder_ + "/received";
    std::vector<std::string> argv{"xterm", "-u8", "-T", "velno terminal", "-geometry", "80x10+0+0"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-e", "sh", "-c", script});
    std::vector<gchar*> args;
    for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    gchar** env = g_environ_setenv(g_get_environ(), "LC_ALL", "C.UTF-8", TRUE);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, args.data(), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &pid_, &error)) {
      ADD_FAILURE() << "spawn xterm: " << error->message;
      g_error_free(error);
    }
    g_strfreev(env);
  }
  ~Terminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      g_spawn_close_pid(pid_);
    }
    if (!folder_.empty()) {
      ::unlink((folder_ + "/ready").c_str());
      ::unlink((folder_ + "/received").c_str());
      ::rmdir(folder_.c_str());
    }
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  /// Stops the terminal (SIGSTOP) now and lets it go on after `duration`, from another thread.
  std::thread stop_for(std::chrono::milliseconds duration) { return stop_process_for(pid_, duration); }

  /// Once its program reads raw input, gives the terminal the keyboard focus.
  bool ready_and_focused() {
    if (!serve_until([&] { return ::access((folder_ + "/ready").c_str(), F_OK) == 0; })) return false;
    return run_serving({"xdotool", "search", "--sync", "--name", "velno terminal", "windowfocus", "--sync"}, {}, false)
               .status == 0;
  }

  std::string received() {
    std::string bytes;
    if (FILE* f = std::fopen((folder_ + "/received").c_str(), "rb")) {
      char chunk[4096];
      std::size_t n = 0;
      while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
      std::fclose(f);
    }
    return bytes;
  }
  /// What the program received once it equals `want`, else when the wait ends.
  std::string wait_for(const std::string& want) {
    serve_until([&] { return received() == want; });
    return received();
  }

 private:
  std::string folder_;
  GPid pid_ = 0;
};

const std::string kCtrlV = "\x16";  // what a terminal sends for Ctrl+V

TEST(Xtest, TypesTheTextWhereCtrlVIsNoPasteAndPutsThePreviousTextBack) {
  set_previous_text();
  Terminal terminal;
  ASSERT_TRUE(terminal.ready_and_focused());

  EXPECT_EQ(paste(kDictation), inject::InjectOutcome::typed);

  EXPECT_EQ(terminal.wait_for(kDictation), kDictation) << "typed, and no Ctrl+V left pending";
  EXPECT_EQ(clipboard_via_xclip(), kPrevious);
}

TEST(Xtest, TypesTheWholeTextIntoATerminalThatReadsItsKeysFiveSecondsLate) {
  set_previous_text();
  Terminal terminal;
  ASSERT_TRUE(terminal.ready_and_focused());

  platform::X11Keyboard keyboard;
  std::thread resume = terminal.stop_for(5s);
  EXPECT_EQ(paste(kDictation, &keyboard), inject::InjectOutcome::typed);
  resume.join();

  // Characters outside the keymap go through keycodes bound for them: bound still when the
  // terminal looks them up.
  EXPECT_EQ(terminal.wait_for(kDictation), kDictation);
}

void set_primary(const std::string& text) {
  ASSERT_EQ(run_serving({"xclip", "-i", "-selection", "primary"}, text, false).status, 0);
  const bool owned = serve_until([&] {
    return run_serving({"xclip", "-o", "-selection", "primary", "-t", "UTF8_STRING"}).out == text;
  });
  ASSERT_TRUE(owned) << "xclip did not take the primary selection";
}

TEST(Xtest, TypesATextWithALineBreakOnOneLineWhereCtrlVIsNoPaste) {
  set_previous_text();
  Terminal terminal;
  ASSERT_TRUE(terminal.ready_and_focused());

  EXPECT_EQ(paste("ls\nrm -r carpeta"), inject::InjectOutcome::typed);

  // A key typed after the paste ends what the paste sent to the terminal.
  const platform::KeyPlan mark = typing_plan("#");
  EXPECT_EQ(off_main_loop([&mark] { return platform::X11Keyboard{}.send(mark); }), mark.size());
  EXPECT_EQ(terminal.wait_for("ls rm -r carpeta#"), "ls rm -r carpeta#") << "no Ctrl+V and no Return were typed";
  EXPECT_EQ(clipboard_via_xclip(), kPrevious);
}

TEST(Xtest, ATerminalOfAClassNobodyKnowsGetsNoCtrlV) {
  set_previous_text();
  // Neither its instance nor its class name is on any list.
  Terminal terminal{{"-name", "velno-something", "-class", "VelnoSomething"}};
  ASSERT_TRUE(terminal.ready_and_focused());

  const auto focused = off_main_loop([] { return platform::X11Keyboard{}.focused_window(); });
  ASSERT_TRUE(focused.has_value());
  ASSERT_TRUE(focused->window_class.has_value());
  EXPECT_EQ(focused->window_class->name, "VelnoSomething");
  EXPECT_TRUE(focused->holds_terminal_master) << "xterm holds the master side of its shell's terminal";

  EXPECT_EQ(paste(kDictation), inject::InjectOutcome::typed);
  EXPECT_EQ(terminal.wait_for(kDictation), kDictation) << "typed, and no Ctrl+V before it";
  EXPECT_EQ(clipboard_via_xclip(), kPrevious);
}

TEST(Xtest, AnEditorsProcessHoldsNoPseudoTerminal) {
  Target target;
  ASSERT_TRUE(target.wait_for_focus());
  const auto focused = off_main_loop([] { return platform::X11Keyboard{}.focused_window(); });
  ASSERT_TRUE(focused.has_value());
  EXPECT_FALSE(focused->holds_terminal_master);
}

TEST(Xtest, NoControlCharacterOfATranscriptReachesTheTerminalsProgram) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;  // each control character as its visible stand-in
  };
  const Case cases[] = {
      {"Ctrl+O at the end: a shell runs the line", "echo hola\x0f", "echo hola␏"},
      {"Ctrl+C, Ctrl+D, Ctrl+U, Escape, Ctrl+O, Ctrl+Z, DEL", "a\x03 b\x04 c\x15 d\x1b e\x0f f\x1a g\x7f",
       "a␃ b␄ c␕ d␛ e␏ f␚ g␡"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_previous_text();
    Terminal terminal;
    ASSERT_TRUE(terminal.ready_and_focused());

    // Typed as visible stand-ins: text, no key.
    EXPECT_EQ(paste(c.text), inject::InjectOutcome::typed);

    // A key typed after the paste ends what the paste sent to the terminal.
    const platform::KeyPlan mark = typing_plan("#");
    EXPECT_EQ(off_main_loop([&mark] { return platform::X11Keyboard{}.send(mark); }), mark.size());
    const std::string want = c.shown + "#";
    EXPECT_EQ(terminal.wait_for(want), want) << "no control byte reached the program";
    EXPECT_EQ(clipboard_via_xclip(), kPrevious);
  }
}

/// A window manager for the tests that need one (a tab host's window is managed only under
/// one); stopped again when this goes.
class WindowManager {
 public:
  WindowManager() {
    const gchar* argv[] = {"openbox", "--sm-disable", nullptr};
    GError* error = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, flags, nullptr, nullptr, &pid_, &error)) {
      ADD_FAILURE() << "spawn openbox: " << error->message;
      g_error_free(error);
    }
  }
  ~WindowManager() {
    if (pid_ > 0) {
      // Gone before the next test's windows map: a window manager on its way out leaves them
      // unfocused.
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
    }
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  /// Once it has announced itself on the root window.
  bool running() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const bool announced = serve_until([&] {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0;
      unsigned long left = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type, &format,
                         &count, &left, &data);
      if (data != nullptr) XFree(data);
      return count == 1;
    });
    XCloseDisplay(display);
    return announced;
  }

 private:
  GPid pid_ = 0;
};

/// bash at its prompt in a terminal, its protected (bracketed) paste on, in a folder that holds
/// "carpeta". Its Ctrl+T writes the line being edited to a file without running it.
/// A keyboard whose typing is refused (synthetic characters blocked), its keys and windows real.
class TypingRefused final : public platform::Keyboard {
 public:
  std::size_t send(std::span<const platform::KeyInput> plan) override {
    const bool typing = !plan.empty() && (plan.front().flags & platform::key_flags::unicode) != 0;
    return typing ? 0 : real_.send(plan);
  }
  std::optional<platform::FocusedWindow> focused_window() override { return real_.focused_window(); }
  platform::WindowAnswer ask_window(const platform::FocusedWindow& window, std::chrono::milliseconds bound) override {
    return real_.ask_window(window, bound);
  }

 private:
  platform::X11Keyboard real_;
};

class Shell {
 public:
  enum class Host : std::uint8_t { xterm, rxvt, xterm_in_tabbed };

  explicit Shell(Host host) {
    char folder[] = "/tmp/velno-shell.XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
      ADD_FAILURE() << "mkdtemp";
      return;
    }
    folder_ = folder;
    g_mkdir_with_parents((folder_ + "/work/carpeta").c_str(), 0700);
    const std::string rc =
        "PS1='$ '\nHISTFILE=\n"
        "bind 'set enable-bracketed-paste on'\nbind 'set bell-style none'\n"
        "bind -x '\"\\C-t\": printf %s \"$READLINE_LINE\" > " +
        folder_ + "/line.tmp && mv " + folder_ + "/line.tmp " + folder_ +
        "/line'\n"
        "cd " +
        folder_ + "/work\n: > " + folder_ + "/ready\n";
    g_file_set_contents((folder_ + "/rc").c_str(), rc.c_str(), -1, nullptr);
    const std::vector<std::string> shell{"-e", "bash", "--rcfile", folder_ + "/rc", "-i"};
    std::vector<std::string> argv;
    switch (host) {
      case Host::xterm: argv = {"xterm", "-u8", "-T", kTitle, "-geometry", "80x10+0+0"}; break;
      // Its own confirmation of a pasted line break would take the test's keys; a person answers it.
      case Host::rxvt: argv = {"urxvt", "-pe", "-confirm-paste", "-T", kTitle, "-geometry", "80x10+0+0"}; break;
      // tabbed puts its own window id in place of the third word.
      case Host::xterm_in_tabbed: argv = {"tabbed", "-c", "-r", "2", "xterm", "-into", "", "-u8", "-T", kTitle}; break;
    }
    argv.insert(argv.end(), shell.begin(), shell.end());
    std::vector<gchar*> args;
    for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    gchar** env = g_environ_setenv(g_get_environ(), "LC_ALL", "C.UTF-8", TRUE);
    env = g_environ_setenv(env, "INPUTRC", "/dev/null", TRUE);
    GError* error = nullptr;
    // A group of its own: the terminal a tab host starts goes with it.
    const auto own_group = [](gpointer) { ::setpgid(0, 0); };
    if (!g_spawn_async(nullptr, args.data(), env, G_SPAWN_SEARCH_PATH, own_group, nullptr, &pid_, &error)) {
      ADD_FAILURE() << "spawn " << argv[0] << ": " << error->message;
      g_error_free(error);
    }
    g_strfreev(env);
  }
  ~Shell() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      g_spawn_close_pid(pid_);
    }
    if (!folder_.empty()) {
      const std::string command = "rm -rf '" + folder_ + "'";
      [[maybe_unused]] const int removed = std::system(command.c_str());
    }
  }
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  /// Once bash reads its keys, gives its terminal the keyboard focus.
  bool ready_and_focused(Host host) {
    if (!serve_until([&] { return ::access((folder_ + "/ready").c_str(), F_OK) == 0; })) return false;
    const std::vector<std::string> focus =
        host == Host::xterm_in_tabbed
            ? std::vector<std::string>{"xdotool", "search", "--sync", "--class", "tabbed", "windowactivate", "--sync"}
            : std::vector<std::string>{"xdotool", "search", "--sync", "--name", kTitle, "windowfocus", "--sync"};
    if (run_serving(focus, {}, false).status != 0) return false;
    // readline is reading once its own key answers.
    return line("").has_value();
  }

  /// bash's line once it equals `want` (asked again with Ctrl+T until then); else its last.
  std::optional<std::string> line(const std::string& want) {
    std::optional<std::string> last;
    serve_until([&] {
      ::unlink((folder_ + "/line").c_str());
      if (run_serving({"xdotool", "key", "ctrl+t"}, {}, false).status != 0) return false;
      const bool answered =
          serve_until([&] { return ::access((folder_ + "/line").c_str(), F_OK) == 0; }, std::chrono::seconds{2});
      if (!answered) return false;
      gchar* text = nullptr;
      gsize length = 0;
      if (g_file_get_contents((folder_ + "/line").c_str(), &text, &length, nullptr)) {
        last = std::string{text, length};
        g_free(text);
      }
      return last == want;
    });
    return last;
  }

  bool folder_still_there() const { return ::access((folder_ + "/work/carpeta").c_str(), F_OK) == 0; }

  static constexpr const char* kTitle = "velno shell";

 private:
  std::string folder_;
  GPid pid_ = 0;
};

std::string primary_via_xclip() {
  const Output o = run_serving({"xclip", "-o", "-selection", "primary", "-t", "UTF8_STRING"});
  EXPECT_EQ(o.status, 0) << "xclip -o -selection primary";
  return o.out;
}

TEST(Xtest, NothingATerminalGetsRunsInItsShellWhicheverWayThePersonPastesIt) {
  enum class Way : std::uint8_t { shift_insert, middle_button };
  struct Case {
    const char* name;
    Shell::Host host;
    std::string text;
    std::string shown;  // what reaches bash's line: stand-ins, a space for a tab and for a line break
    inject::InjectOutcome want;
    Way way;  // how the person pastes a text left for them, as the notice says
  };
  // Ctrl+C ends bash's protected paste, Ctrl+O then runs the line; the escape sequence would
  // end it too. A tab typed is completion.
  const std::string left = "borra\x03 rm -r carpeta\x0f\nuno\tdos\x1b[201~ rm -r carpeta\r";
  const std::string left_shown = "borra␃ rm -r carpeta␏ uno dos␛[201~ rm -r carpeta";
  const Case cases[] = {
      {"xterm, typed", Shell::Host::xterm, "borra\x03 rm -r carpeta\x0f", "borra␃ rm -r carpeta␏",
       inject::InjectOutcome::typed, Way::shift_insert},
      {"xterm, a tab typed", Shell::Host::xterm, "uno\tdos", "uno dos", inject::InjectOutcome::typed,
       Way::shift_insert},
      {"xterm, left, Shift+Insert", Shell::Host::xterm, left, left_shown, inject::InjectOutcome::left_on_clipboard,
       Way::shift_insert},
      {"xterm, left, middle button", Shell::Host::xterm, left, left_shown, inject::InjectOutcome::left_on_clipboard,
       Way::middle_button},
      {"rxvt, left, Shift+Insert", Shell::Host::rxvt, left, left_shown, inject::InjectOutcome::left_on_clipboard,
       Way::shift_insert},
      {"rxvt, left, middle button", Shell::Host::rxvt, left, left_shown, inject::InjectOutcome::left_on_clipboard,
       Way::middle_button},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_previous_text();
    set_primary("selección vieja");
    Shell shell{c.host};
    ASSERT_TRUE(shell.ready_and_focused(c.host));

    // Only the stand-ins are text the shell shows, on one line. A text is left for the person
    // where typing is refused.
    const std::string& want = c.shown;
    const bool refuse = c.want == inject::InjectOutcome::left_on_clipboard;
    const auto outcome = off_main_loop([&] {
      platform::Gtk3Clipboard clipboard;
      TypingRefused refused;
      platform::X11Keyboard keyboard;
      inject::SteadySleeper sleeper;
      inject::Injector injector{clipboard, refuse ? static_cast<platform::Keyboard&>(refused) : keyboard, sleeper};
      return injector.paste_transcript(c.text);
    });
    ASSERT_TRUE(outcome.has_value());
    if (*outcome == inject::InjectOutcome::left_on_clipboard) {
      EXPECT_EQ(clipboard_via_xclip(), want);
      EXPECT_EQ(primary_via_xclip(), want);
      const std::vector<std::string> keys =
          c.way == Way::shift_insert
              ? std::vector<std::string>{"xdotool", "key", "shift+Insert"}
              : std::vector<std::string>{"xdotool", "search", "--name", Shell::kTitle, "mousemove", "--window",
                                         "%1",      "60",     "40",     "click",       "2"};
      EXPECT_EQ(run_serving(keys, {}, false).status, 0);
    } else {
      EXPECT_EQ(clipboard_via_xclip(), kPrevious);
    }
    EXPECT_EQ(*outcome, c.want);
    EXPECT_EQ(shell.line(want), want) << "on bash's line, not run";
    EXPECT_TRUE(shell.folder_still_there()) << "rm -r carpeta did not run";
  }
}

TEST(Xtest, ATerminalInsideATabHostIsKnownByItsOwnClassAndProcess) {
  WindowManager window_manager;
  ASSERT_TRUE(window_manager.running());
  set_previous_text();
  Shell shell{Shell::Host::xterm_in_tabbed};
  ASSERT_TRUE(shell.ready_and_focused(Shell::Host::xterm_in_tabbed));

  const auto focused = off_main_loop([] { return platform::X11Keyboard{}.focused_window(); });
  ASSERT_TRUE(focused.has_value());
  ASSERT_TRUE(focused->window_class.has_value());
  EXPECT_EQ(focused->window_class->name, "XTerm") << "not the host's class";
  EXPECT_TRUE(focused->holds_terminal_master) << "the terminal's process, not the host's";

  // A Ctrl+V there would wait in bash for the next key (its Ctrl+T too), the text not delivered.
  EXPECT_EQ(paste(kDictation), inject::InjectOutcome::typed);
  EXPECT_EQ(shell.line(kDictation), kDictation);
  EXPECT_EQ(clipboard_via_xclip(), kPrevious);
}

TEST(Xtest, AnEditorWhoseCtrlVIsAnotherCommandIsTypedItsText) {
  // Emacs under its builds' names, and one renamed that only its program gives away: a stand-in
  // whose Ctrl+V, as Emacs's, scrolls and reads no clipboard.
  const char* target = std::getenv("VELNO_INJECT_TARGET");
  ASSERT_NE(target, nullptr);
  std::string folder = (std::filesystem::temp_directory_path() / "velno-emacs-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::filesystem::path renamed = std::filesystem::path{folder} / "emacs-lucid";
  std::filesystem::copy_file(target, renamed);
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"emacs", target, {"--class=Emacs", "--name=emacs"}},
      {"emacs-gtk", target, {"--class=Emacs-gtk", "--name=emacs-gtk"}},
      {"emacs-lucid --name notas -xrm 'notas.class: Notas'", renamed.string(), {"--class=Notas", "--name=notas"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_previous_text();
    std::vector<std::string> args = c.args;
    args.emplace_back("--ignore-paste");
    Target editor{c.program.c_str(), args};
    ASSERT_TRUE(editor.wait_for_focus());

    EXPECT_EQ(paste(kDictation), inject::InjectOutcome::typed);
    EXPECT_EQ(editor.wait_for_text(kDictation), kDictation);
    EXPECT_EQ(clipboard_via_xclip(), kPrevious);
  }
  std::filesystem::remove_all(folder);
}

TEST(Xtest, TypesUnicodeThroughSpareKeycodesAndLeavesTheKeymapAsItWas) {
  // More distinct characters missing from the US keymap than Xvfb has spare keycodes (19):
  // the typing needs two batches.
  const std::string text = "Línea uno\n\tÁéíóú ñÑ ¿¡ €ßøåæœ«»—… 🎤😀 çÇàèòü";
  Target target;
  ASSERT_TRUE(target.wait_for_focus());
  const std::vector<KeySym> keymap_before = keymap_dump();

  const platform::KeyPlan plan = typing_plan(text);
  platform::X11Keyboard::Options short_hold;
  short_hold.binding_hold = 500ms;
  auto keyboard = std::make_unique<platform::X11Keyboard>(short_hold);
  const std::size_t inserted = off_main_loop([&] { return keyboard->send(plan); });

  EXPECT_EQ(inserted, plan.size());
  EXPECT_EQ(target.wait_for_text(text), text);
  EXPECT_TRUE(serve_until([&] { return keymap_dump() == keymap_before; })) << "emptied after the hold";

  // Destroyed before the hold has passed: emptied at once.
  platform::X11Keyboard::Options long_hold;
  long_hold.binding_hold = 60s;
  keyboard = std::make_unique<platform::X11Keyboard>(long_hold);
  const platform::KeyPlan euro = typing_plan("€");
  EXPECT_EQ(off_main_loop([&] { return keyboard->send(euro); }), euro.size());
  EXPECT_NE(keymap_dump(), keymap_before) << "held after the send";
  keyboard.reset();
  EXPECT_EQ(keymap_dump(), keymap_before);
}

TEST(Xtest, PastesATextWhoseLineBreaksTheClipboardReadsBackAsLineFeeds) {
  set_previous_text();
  Target target;
  ASSERT_TRUE(target.wait_for_focus());
  EXPECT_EQ(paste("uno\r\ndos\rtres"), inject::InjectOutcome::pasted);
  EXPECT_EQ(target.wait_for_text("uno\ndos\ntres"), "uno\ndos\ntres");
  EXPECT_EQ(clipboard_via_xclip(), kPrevious) << "read back as the text: the person's clipboard comes back";
}

TEST(Xtest, CarriageReturnBeforeLineFeedIsOneLineBreak) {
  Target target;
  ASSERT_TRUE(target.wait_for_focus());
  const platform::KeyPlan plan = typing_plan("uno\r\ndos\rtres");
  EXPECT_EQ(off_main_loop([&plan] { return platform::X11Keyboard{}.send(plan); }), plan.size());
  EXPECT_EQ(target.wait_for_text("uno\ndos\ntres"), "uno\ndos\ntres");
}

/// Whether Caps Lock is locked now; locks or unlocks it when `set` is given.
bool caps_lock(std::optional<bool> set = std::nullopt) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  if (set) {
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, *set ? LockMask : 0);
    XSync(display, False);
  }
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  XCloseDisplay(display);
  return (state.locked_mods & LockMask) != 0;
}

TEST(Xtest, TypesAndPastesTheSameTextWhileCapsLockIsOn) {
  const std::string text = "Hola ÁéÑ ñ, ¿Sí? 🎤";
  Target target;
  ASSERT_TRUE(target.wait_for_focus());
  ASSERT_TRUE(caps_lock(true));

  const platform::KeyPlan plan = typing_plan(text);
  EXPECT_EQ(off_main_loop([&plan] { return platform::X11Keyboard{}.send(plan); }), plan.size());
  EXPECT_EQ(target.wait_for_text(text), text);
  EXPECT_EQ(paste(" y más"), inject::InjectOutcome::pasted);
  EXPECT_EQ(target.wait_for_text(text + " y más"), text + " y más");

  EXPECT_TRUE(caps_lock()) << "the user's Caps Lock is left locked";
  caps_lock(false);
}

std::string write_png(const platform::RgbaImage& image, const std::string& path) {
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                               static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  return path;
}

platform::RgbaImage decode(const std::string& bytes, const char* type) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  platform::RgbaImage image;
  if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader); pixbuf != nullptr && gdk_pixbuf_get_has_alpha(pixbuf)) {
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (std::uint32_t y = 0; y < image.height; ++y) {
      image.pixels.insert(image.pixels.end(), pixels + y * static_cast<std::uint32_t>(stride),
                          pixels + y * static_cast<std::uint32_t>(stride) + image.width * 4);
    }
  }
  g_object_unref(loader);
  return image;
}

TEST(Xtest, PutsAPreviousImageBackAsPngAndAsBitmapWithAlpha) {
  const platform::RgbaImage screenshot{
      .width = 3, .height = 2, .pixels = {255, 0,  0,  255, 0,  255, 0,  128, 0,  0,   255, 0,
                                          10,  20, 30, 40,  50, 60,  70, 80,  90, 100, 110, 120}};
  char folder[] = "/tmp/velno-inject-image.XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string png = write_png(screenshot, std::string{folder} + "/shot.png");
  ASSERT_EQ(run_serving({"xclip", "-i", "-selection", "clipboard", "-t", "image/png", png}, {}, false).status, 0);
  const bool owned = serve_until([] {
    return run_serving({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}).out.find("image/png") !=
           std::string::npos;
  });
  ::unlink(png.c_str());
  ::rmdir(folder);
  ASSERT_TRUE(owned) << "xclip did not take the clipboard";
  Target target;
  ASSERT_TRUE(target.wait_for_focus());

  EXPECT_EQ(paste("captura"), inject::InjectOutcome::pasted);
  EXPECT_EQ(target.wait_for_text("captura"), "captura");

  const std::string targets = clipboard_via_xclip("TARGETS");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
  EXPECT_EQ(decode(clipboard_via_xclip("image/png"), "png"), screenshot);
  const std::string bmp = clipboard_via_xclip("image/bmp");
  ASSERT_GE(bmp.size(), 18u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(static_cast<unsigned char>(bmp[14]), 124u) << "version-5 info header";
  EXPECT_EQ(decode(bmp, "bmp"), screenshot);
}

TEST(Xtest, ClipboardRefusesUseFromTheMainLoopThread) {
  platform::Gtk3Clipboard clipboard;
  bool refused = false;
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<std::pair<platform::Gtk3Clipboard*, bool*>*>(data);
        *r->second = !r->first->open().has_value();
        return G_SOURCE_REMOVE;
      },
      new std::pair<platform::Gtk3Clipboard*, bool*>{&clipboard, &refused});
  serve_until([&] { return refused; }, 1s);
  EXPECT_TRUE(refused);
}

/// Whether this process's GTK owns the clipboard selection now.
bool we_own_the_clipboard() {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
  // GDK also knows other clients' windows it has talked to, as foreign windows.
  GdkWindow* known = gdk_x11_window_lookup_for_display(gdk_display_get_default(), owner);
  return known != nullptr && gdk_window_get_window_type(known) != GDK_WINDOW_FOREIGN;
}

TEST(Xtest, StoreAtExitReturnsPromptlyWithoutAClipboardManager) {
  set_previous_text();
  Target target;
  ASSERT_TRUE(target.wait_for_focus());
  ASSERT_EQ(paste("hola"), inject::InjectOutcome::pasted);  // the restore made us the owner
  ASSERT_TRUE(we_own_the_clipboard());

  const auto started = Clock::now();
  platform::Gtk3Clipboard::store_at_exit();
  EXPECT_LT(Clock::now() - started, 1s);
  EXPECT_TRUE(we_own_the_clipboard());
}

TEST(Xtest, StoreAtExitHandsTheRestoredTextToAClipboardManager) {
  const char* path = std::getenv("VELNO_FAKE_CLIPBOARD_MANAGER");
  ASSERT_NE(path, nullptr) << "VELNO_FAKE_CLIPBOARD_MANAGER is not set";
  Target manager{path};
  ASSERT_TRUE(manager.wait_for_line("ready"));
  set_previous_text();
  Target target;
  ASSERT_TRUE(target.wait_for_focus());
  ASSERT_EQ(paste("hola"), inject::InjectOutcome::pasted);
  ASSERT_TRUE(we_own_the_clipboard());

  platform::Gtk3Clipboard::store_at_exit();

  EXPECT_TRUE(manager.wait_for_line_starting("saved "));
  EXPECT_FALSE(we_own_the_clipboard()) << "the manager took the clipboard over";
  EXPECT_EQ(clipboard_via_xclip(), kPrevious);
}

// ---- each window its own text -----------------------------------------------------------------

bool focus_window_named(const std::string& name) {
  return run_serving({"xdotool", "search", "--sync", "--onlyvisible", "--name", name, "windowfocus", "--sync"}, {},
                     false)
             .status == 0;
}

TEST(Xtest, AWindowClickedWhileTheFirstIsStoppedGetsItsOwnTextAndTheFirstItsOwnOnWaking) {
  set_previous_text();
  Target a;
  ASSERT_TRUE(a.wait_for_focus());
  Target b;
  ASSERT_TRUE(b.wait_for_focus());
  ASSERT_TRUE(focus_window_of(a.pid()));
  Dictations dictations;

  // A stops as the dictation into it ends; the person clicks B 1.5 s later.
  ::kill(a.pid(), SIGSTOP);
  std::thread click = later(1500ms, "xdotool search --all --onlyvisible --pid " + std::to_string(b.pid()) +
                                        " --name 'velno inject target' windowfocus --sync");
  auto one = dictations.dictate("Uno para A.");
  const auto first = dictations.outcome(one);
  click.join();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->undelivered, inject::Undelivered::unanswered);
  auto two = dictations.dictate("Dos para B.");
  EXPECT_EQ(dictations.outcome(two), (inject::PasteResult{inject::InjectOutcome::pasted, inject::PasteKey::ctrl_v}));
  EXPECT_EQ(b.wait_for_text("Dos para B."), "Dos para B.") << "B's own text, not A's";
  ::kill(a.pid(), SIGCONT);

  EXPECT_EQ(a.wait_for_text("Uno para A."), "Uno para A.") << "A's own text when it wakes";
  EXPECT_TRUE(serve_until([] { return clipboard_via_xclip() == kPrevious; })) << "the person's clipboard comes back";
  EXPECT_EQ(b.text(), "Dos para B.");
}

TEST(Xtest, TwoWindowsOfOneStoppedProcessEachGetTheirOwnTextOrAreTold) {
  set_previous_text();
  Target both{std::getenv("VELNO_INJECT_TARGET"), {"--second-window"}};
  ASSERT_TRUE(both.wait_for_focus());
  Dictations dictations;

  ::kill(both.pid(), SIGSTOP);
  ASSERT_TRUE(focus_window_named("^velno inject target$"));
  auto one = dictations.dictate("Uno para A.");
  const auto first = dictations.outcome(one);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->undelivered, inject::Undelivered::unanswered);
  ASSERT_TRUE(focus_window_named("^velno inject target 2$"));
  auto two = dictations.dictate("Dos para B.");
  const auto second = dictations.outcome(two);
  ::kill(both.pid(), SIGCONT);
  ASSERT_TRUE(second.has_value());

  EXPECT_EQ(both.wait_for_text("Uno para A."), "Uno para A.");
  const std::string b_gets = second->outcome == inject::InjectOutcome::pasted ? "Dos para B." : "";
  EXPECT_TRUE(serve_until([&] { return both.text("text2 ") == b_gets && clipboard_via_xclip() == kPrevious; }))
      << "B: «" << both.text("text2 ") << "», never A's text; the person's clipboard comes back";
  EXPECT_EQ(both.text(), "Uno para A.");
  if (b_gets.empty()) {
    EXPECT_EQ(dictations.notices().back(),
              "Este dictado no se ha pegado: otra ventana de la misma aplicación aún no ha pegado el anterior. Puedes "
              "copiarlo desde el Historial.")
        << "B's is told";
  }
}

TEST(Xtest, ThePersonsClipboardComesBackOnceTheyPasteTheTextLeftForThem) {
  set_previous_text();
  Target ignores{std::getenv("VELNO_INJECT_TARGET"), {"--ignore-paste"}};
  ASSERT_TRUE(ignores.wait_for_focus());
  Target other;
  ASSERT_TRUE(other.wait_for_focus());
  ASSERT_TRUE(focus_window_of(ignores.pid()));
  Dictations dictations;

  auto one = dictations.dictate("Uno.");
  EXPECT_EQ(dictations.outcome(one), (inject::PasteResult{inject::InjectOutcome::left_on_clipboard,
                                                          inject::PasteKey::ctrl_v, inject::Undelivered::ignored}));
  EXPECT_EQ(clipboard_via_xclip(), "Uno.") << "as its notice says";
  // The person does as told, in a window where Ctrl+V pastes.
  ASSERT_TRUE(focus_window_of(other.pid()));
  ASSERT_EQ(run_serving({"xdotool", "key", "--clearmodifiers", "ctrl+v"}, {}, false).status, 0);
  EXPECT_EQ(other.wait_for_text("Uno."), "Uno.");
  EXPECT_TRUE(serve_until([] { return clipboard_via_xclip() == kPrevious; })) << "their clipboard comes back";
}

/// xterm running a prompt (dash, bash without line editing, Python) in a folder of its own, its
/// screen logged: a file the prompt makes tells what it ran.
class Prompt {
 public:
  enum class Program : std::uint8_t { dash, bash_noediting, python };

  explicit Prompt(Program program) : program_{program} {
    char folder[] = "/tmp/velno-prompt.XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
      ADD_FAILURE() << "mkdtemp";
      return;
    }
    folder_ = folder;
    std::vector<std::string> argv{
        "xterm", "-u8", "-T", kTitle, "-geometry", "100x10+0+0", "-l", "-lf", folder_ + "/screen", "-e"};
    switch (program) {
      case Program::dash: argv.insert(argv.end(), {"dash", "-i"}); break;
      case Program::bash_noediting: argv.insert(argv.end(), {"bash", "--norc", "--noediting", "-i"}); break;
      case Program::python: argv.insert(argv.end(), {"python3", "-q"}); break;
    }
    std::vector<gchar*> args;
    for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    gchar** env = g_environ_setenv(g_get_environ(), "LC_ALL", "C.UTF-8", TRUE);
    env = g_environ_setenv(env, "PS1", "$ ", TRUE);
    env = g_environ_unsetenv(env, "ENV");
    GError* error = nullptr;
    if (!g_spawn_async(folder_.c_str(), args.data(), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &pid_, &error)) {
      ADD_FAILURE() << "spawn xterm: " << error->message;
      g_error_free(error);
    }
    g_strfreev(env);
  }
  ~Prompt() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      g_spawn_close_pid(pid_);
    }
    if (!folder_.empty()) {
      const std::string command = "rm -rf '" + folder_ + "'";
      [[maybe_unused]] const int removed = std::system(command.c_str());
    }
  }
  Prompt(const Prompt&) = delete;
  Prompt& operator=(const Prompt&) = delete;

  /// What makes the file `name` at this prompt.
  std::string make(const std::string& name) const {
    return program_ == Program::python ? "open('" + name + "', 'w').close()" : "touch " + name;
  }
  bool made(const std::string& name) const { return ::access((folder_ + "/" + name).c_str(), F_OK) == 0; }

  /// Focused, and running what it is typed.
  bool ready() {
    if (!focus_window_named(std::string{"^"} + kTitle + "$")) return false;
    return serve_until([&] {
      if (run_serving({"xdotool", "type", make("listo") + "\n"}, {}, false).status != 0) return false;
      return serve_until([&] { return made("listo"); }, 2s);
    });
  }
  /// Once the screen shows `text` (its echo), the person clears the line and makes "fin": true
  /// once that ran.
  bool clear_then_finish(const std::string& text) {
    if (!serve_until([&] { return screen().find(text) != std::string::npos; })) return false;
    if (run_serving({"xdotool", "key", "ctrl+u"}, {}, false).status != 0) return false;
    if (run_serving({"xdotool", "type", make("fin") + "\n"}, {}, false).status != 0) return false;
    return serve_until([&] { return made("fin"); });
  }
  std::string screen() const {
    gchar* text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents((folder_ + "/screen").c_str(), &text, &length, nullptr)) return {};
    std::string out{text, length};
    g_free(text);
    return out;
  }

  static constexpr const char* kTitle = "velno prompt";

 private:
  Program program_;
  std::string folder_;
  GPid pid_ = 0;
};

TEST(Xtest, WhatATerminalGetsRunsNothingWithOrWithoutBracketedPasteWhicheverWayItIsPasted) {
  enum class Way : std::uint8_t { typed, shift_insert, middle_button };
  struct Case {
    const char* name;
    Prompt::Program program;
    Way way;
  };
  const Case cases[] = {
      {"dash, typed", Prompt::Program::dash, Way::typed},
      {"dash, left, Shift+Insert", Prompt::Program::dash, Way::shift_insert},
      {"dash, left, middle button", Prompt::Program::dash, Way::middle_button},
      {"bash --noediting, left, Shift+Insert", Prompt::Program::bash_noediting, Way::shift_insert},
      {"Python, typed", Prompt::Program::python, Way::typed},
      {"Python, left, middle button", Prompt::Program::python, Way::middle_button},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_previous_text();
    Prompt prompt{c.program};
    ASSERT_TRUE(prompt.ready());
    const std::string text = prompt.make("uno") + "\n" + prompt.make("dos");

    const auto outcome = off_main_loop([&] {
      platform::Gtk3Clipboard clipboard;
      TypingRefused refused;
      platform::X11Keyboard keyboard;
      inject::SteadySleeper sleeper;
      inject::Injector injector{clipboard, c.way == Way::typed ? static_cast<platform::Keyboard&>(keyboard) : refused,
                                sleeper};
      return injector.paste(text);
    });
    ASSERT_TRUE(outcome.has_value());
    if (c.way == Way::typed) {
      EXPECT_EQ(outcome->outcome, inject::InjectOutcome::typed);
    } else {
      EXPECT_EQ(*outcome,
                (inject::PasteResult{inject::InjectOutcome::left_on_clipboard, inject::PasteKey::primary_selection}));
      const std::vector<std::string> keys =
          c.way == Way::shift_insert
              ? std::vector<std::string>{"xdotool", "key", "shift+Insert"}
              : std::vector<std::string>{"xdotool", "search", "--name", Prompt::kTitle, "mousemove", "--window",
                                         "%1",      "60",     "40",     "click",        "2"};
      EXPECT_EQ(run_serving(keys, {}, false).status, 0);
    }
    ASSERT_TRUE(prompt.clear_then_finish(prompt.make("dos"))) << prompt.screen();
    EXPECT_FALSE(prompt.made("uno")) << "a line break ran a line:\n" << prompt.screen();
    EXPECT_FALSE(prompt.made("dos"));
  }
}

// ---- without XTEST ----------------------------------------------------------------------

TEST(NoXtest, KeyboardRefusesEveryRecord) {
  const platform::KeyPlan typing = typing_plan("ñ🎤");
  EXPECT_EQ(platform::X11Keyboard{}.send(inject::ctrl_v_inputs()), 0u);
  EXPECT_EQ(platform::X11Keyboard{}.send(typing), 0u);
}

TEST(NoXtest, LeavesTheTranscriptOnTheClipboard) {
  set_previous_text();
  Target target;
  ASSERT_TRUE(target.wait_for_focus());

  EXPECT_EQ(paste(kTranscript), inject::InjectOutcome::left_on_clipboard);

  EXPECT_EQ(clipboard_via_xclip(), kTranscript);
  serve_until([] { return false; }, 300ms);  // time for stray keys to arrive
  EXPECT_EQ(target.text(), "") << "nothing reached the window";
}

}  // namespace
}  // namespace velno

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open the display: run through tests/e2e/x11-env.sh run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
