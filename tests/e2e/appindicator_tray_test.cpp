// The AppIndicator tray against a fake StatusNotifier host on a private session bus, under a
// private Xvfb (session-bus-env.sh and xvfb-env.sh provide them): the host reads the item's
// properties and menu over D-Bus and clicks entries as a panel would. VELNO_FAKE_SNI_HOST names
// the host's binary.
#include "platform/linux/appindicator_tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fakes/app_fixture.hpp"
#include "fakes/log_capture.hpp"
#include "hotkey/state.hpp"
#include "settings.hpp"
#include "tray.hpp"

namespace velno::platform {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// Runs the GLib main context (the tray's main loop) until `done` holds or `limit` passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) ::poll(nullptr, 0, 2);
  }
  return true;
}

// The fake host as a child process, talked to by lines; killed and reaped when destroyed.
class FakeHost {
 public:
  FakeHost() {
    const char* binary = std::getenv("VELNO_FAKE_SNI_HOST");
    if (binary == nullptr) throw std::runtime_error("VELNO_FAKE_SNI_HOST is not set");
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::execl(binary, binary, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~FakeHost() {
    ::close(in_);
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(out_);
  }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The next line, keeping our main loop running meanwhile (the host calls back into us). The
  // limit leaves room for the tray making its indicator again on a loaded machine.
  std::optional<std::string> line() {
    std::optional<std::string> got;
    pump_until(
        [&] {
          if (auto complete = take_line()) got = std::move(complete);
          return got.has_value();
        },
        30s);
    return got;
  }

  // Lines up to (not including) "end".
  Lines block() {
    Lines lines;
    for (auto next = line(); next && *next != "end"; next = line()) lines.push_back(*next);
    return lines;
  }

  Lines ask(const std::string& command) {
    send(command);
    return block();
  }

 private:
  std::optional<std::string> take_line() {
    pollfd fd{out_, POLLIN, 0};
    while (::poll(&fd, 1, 0) == 1) {
      char c = 0;
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') return std::exchange(buffer_, {});
      buffer_.push_back(c);
    }
    return std::nullopt;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

RgbaImage test_image() {
  RgbaImage image{.width = 32, .height = 32, .pixels = {}};
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8), 200,
                                               static_cast<std::uint8_t>(x < 16 ? 255 : 100)});
    }
  }
  return image;
}

TrayIcon test_icon() {
  return TrayIcon{.id = "velno-tray",
                  .image = test_image(),
                  .tooltip = "Velno — dictado por voz",
                  .items = {{"open", "Abrir Velno"}, {"pause", "Pausar atajo"}, {"quit", "Salir"}}};
}

class AppIndicatorTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "needs DISPLAY and a session bus (run under session-bus-env.sh and xvfb-env.sh)";
    }
    ASSERT_EQ(host_.line(), "ready");
    folder_ =
        fs::path{std::getenv("XVFB_ENV_DIR") != nullptr ? std::getenv("XVFB_ENV_DIR") : "/tmp"} /
        ("icons-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove_all(folder_); }

  FakeHost host_;
  fs::path folder_;
};

TEST_F(AppIndicatorTrayTest, RegistersWithTheHostAndShowsItsPropertiesAndMenu) {
  AppIndicatorTray tray{folder_};
  std::vector<std::string> clicked;
  ASSERT_TRUE(tray.create(test_icon(), [&](std::string_view id) { clicked.emplace_back(id); }));
  ASSERT_EQ(host_.line(), "registered");

  EXPECT_EQ(host_.ask("props"), (Lines{"prop Id=velno-tray", "prop Title=Velno — dictado por voz", "prop Status=Active",
                                       "prop Category=ApplicationStatus", "prop IconName=velno-tray",
                                       "prop IconThemePath=" + folder_.string(),
                                       "prop Menu=/org/ayatana/NotificationItem/velno_tray/Menu"}));
  const Lines menu = host_.ask("menu");
  ASSERT_EQ(menu.size(), 3U);
  EXPECT_TRUE(menu[0].ends_with(" Abrir Velno")) << menu[0];
  EXPECT_TRUE(menu[1].ends_with(" Pausar atajo")) << menu[1];
  EXPECT_TRUE(menu[2].ends_with(" Salir")) << menu[2];
  EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);

  // The icon file the host is pointed at holds the very pixels we gave.
  GError* error = nullptr;
  GdkPixbuf* written = gdk_pixbuf_new_from_file((folder_ / "velno-tray.png").c_str(), &error);
  ASSERT_NE(written, nullptr) << (error != nullptr ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(written), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(written), 32);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(written));
  const RgbaImage want = test_image();
  const guchar* pixels = gdk_pixbuf_get_pixels(written);
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(written));
  std::size_t differing = 0;
  for (std::size_t y = 0; y < 32; ++y) {
    for (std::size_t x = 0; x < 32 * 4; ++x) differing += pixels[y * stride + x] != want.pixels[y * 32 * 4 + x];
  }
  EXPECT_EQ(differing, 0U);
  g_object_unref(written);
  EXPECT_EQ(clicked, std::vector<std::string>{});
}

TEST_F(AppIndicatorTrayTest, ClicksReachTheHandlerWithTheItemsId) {
  AppIndicatorTray tray{folder_};
  std::vector<std::string> clicked;
  ASSERT_TRUE(tray.create(test_icon(), [&](std::string_view id) { clicked.emplace_back(id); }));
  ASSERT_EQ(host_.line(), "registered");
  host_.send("click Pausar atajo");
  ASSERT_TRUE(host_.line().value_or("").starts_with("clicked "));
  host_.send("click Salir");
  ASSERT_TRUE(host_.line().value_or("").starts_with("clicked "));
  EXPECT_TRUE(pump_until([&] { return clicked.size() == 2; }));
  EXPECT_EQ(clicked, (std::vector<std::string>{"pause", "quit"}));
}

// An indicator that the watcher did not take is made again while the watcher is there; the panel
// then has the whole item, and clicks reach the one handler.
TEST_F(AppIndicatorTrayTest, RegistersAgainWhenTheWatcherDidNotTakeTheItem) {
  host_.send("refuse-next");
  ASSERT_EQ(host_.line(), "ok");
  AppIndicatorTray tray{folder_};
  std::vector<std::string> clicked;
  ASSERT_TRUE(tray.create(test_icon(), [&](std::string_view id) { clicked.emplace_back(id); }));
  ASSERT_EQ(host_.line(), "registered");
  EXPECT_EQ(host_.ask("menu").size(), 3U);
  host_.send("click Salir");
  ASSERT_TRUE(host_.line().value_or("").starts_with("clicked "));
  EXPECT_TRUE(pump_until([&] { return clicked.size() == 1; }));
  EXPECT_EQ(clicked, std::vector<std::string>{"quit"});
}

// The panel may start after the application (a session starting, a panel restarted): the item
// registers with the watcher when it appears, and the panel gets the whole item.
TEST(AppIndicatorTrayLateHostTest, RegistersWhenTheHostAppearsAfterTheTray) {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs DISPLAY and a session bus (run under session-bus-env.sh and xvfb-env.sh)";
  }
  const fs::path folder = fs::path{std::getenv("XVFB_ENV_DIR") != nullptr ? std::getenv("XVFB_ENV_DIR") : "/tmp"} /
                          ("icons-" + std::to_string(::getpid()) + "-late-host");
  {
    AppIndicatorTray tray{folder};
    std::vector<std::string> clicked;
    ASSERT_TRUE(tray.create(test_icon(), [&](std::string_view id) { clicked.emplace_back(id); }));
    // The tray runs a while with no watcher on the bus, past its own grace check.
    pump_until([] { return false; }, 4s);

    FakeHost host;
    ASSERT_EQ(host.line(), "ready");
    ASSERT_EQ(host.line(), "registered");
    EXPECT_EQ(host.ask("props").size(), 7U);
    EXPECT_EQ(host.ask("menu").size(), 3U);
    host.send("click Abrir Velno");
    ASSERT_TRUE(host.line().value_or("").starts_with("clicked "));
    EXPECT_TRUE(pump_until([&] { return clicked.size() == 1; }));
    EXPECT_EQ(clicked, std::vector<std::string>{"open"});
  }
  fs::remove_all(folder);
}

TEST_F(AppIndicatorTrayTest, RelabelledItemsShowTheirNewText) {
  AppIndicatorTray tray{folder_};
  ASSERT_TRUE(tray.create(test_icon(), [](std::string_view) {}));
  ASSERT_EQ(host_.line(), "registered");
  ASSERT_TRUE(tray.set_item_text("pause", "Reanudar atajo"));
  Lines menu;
  EXPECT_TRUE(pump_until([&] {
    menu = host_.ask("menu");
    return menu.size() == 3 && menu[1].ends_with(" Reanudar atajo");
  }));
  auto unknown = tray.set_item_text("nope", "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), AppError::unexpected("tray: no menu item 'nope'"));
}

TEST_F(AppIndicatorTrayTest, RefusesAnImageThatIsNotWhole) {
  AppIndicatorTray tray{folder_};
  TrayIcon icon = test_icon();
  icon.image.pixels.pop_back();
  auto refused = tray.create(icon, [](std::string_view) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::unexpected("tray icon: 4095 bytes is not a 32x32 RGBA image"));
  EXPECT_FALSE(fs::exists(folder_ / "velno-tray.png"));
}

// The whole menu as the application builds it: "Salir" clicked in the panel ends the process
// with 0 after the quit line, through the window host on the main loop.
TEST_F(AppIndicatorTrayTest, QuitFromThePanelLogsAndExitsWithZero) {
  testing::AppFixture f;
  f.state.manage(std::make_shared<SettingsState>(default_settings()));
  f.state.manage(std::make_shared<hotkey::PauseState>());
  testing::LogCapture log;
  AppIndicatorTray tray{folder_};
  ASSERT_TRUE(tray::build_tray(f.app, tray, test_image()));
  ASSERT_EQ(host_.line(), "registered");

  host_.send("click Pausar atajo");
  ASSERT_TRUE(host_.line().value_or("").starts_with("clicked "));
  EXPECT_TRUE(pump_until([&] { return log.contains("INFO velno_lib::tray: global shortcuts paused from tray"); }));
  Lines menu;
  EXPECT_TRUE(pump_until([&] {
    menu = host_.ask("menu");
    return menu.size() == 3 && menu[1].ends_with(" Reanudar atajo");
  }));

  host_.send("click Salir");
  ASSERT_TRUE(host_.line().value_or("").starts_with("clicked "));
  EXPECT_TRUE(pump_until([&] {
    f.runtime.run_until_idle();
    f.main_loop.run_pending();
    return f.windows.exit_code.has_value();
  }));
  EXPECT_EQ(f.windows.exit_code, 0);
  EXPECT_TRUE(log.contains("INFO velno_lib::tray: quit requested from tray"));
}

}  // namespace
}  // namespace velno::platform
