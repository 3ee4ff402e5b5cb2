// The tray icon, its menu and the balloon notifications on a message-loop thread (needs a
// display: Xvfb). The shell shows no icon under wine, so the icon's mouse events are sent to
// the tray's window as the shell would send them.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "loop_thread.hpp"
#include "platform/windows/shell_tray.hpp"

namespace velno {
namespace {

using namespace std::chrono_literals;
using platform::ShellNotifier;
using platform::ShellTray;

// A 16 by 16 image of 1,024 bytes, four per pixel: bytes 0 and 2 of each pixel are fixed, while
// byte 3 steps 0, 4, ..., 252 and wraps every 64 pixels, so the image is not uniform. The menu ids
// open, pause and quit are the ones the tests look up.
platform::TrayIcon velno_icon() {
  platform::RgbaImage image{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0)};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = 0x20;
    image.pixels[i + 2] = 0xE0;
    image.pixels[i + 3] = static_cast<std::uint8_t>(i % 256);
  }
  return {"velno-tray",
          image,
          "Velno — dictado por voz",
          {{"open", "Abrir Velno"}, {"pause", "Pausar atajo"}, {"quit", "Salir"}}};
}

// The tray is made, used and destroyed on the loop thread, and the click handler runs there too,
// so clicked_ is guarded by mutex_ for the test thread that reads it.
class ShellTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::has_display()) GTEST_SKIP() << "needs a display (run inside Xvfb)";
    loop_.run([this] { tray_ = std::make_unique<ShellTray>(); });
  }
  void TearDown() override {
    loop_.run([this] { tray_.reset(); });
  }
  // Runs create on the loop thread and carries its result back by reference, to be read once
  // loop_.run has returned.
  Result<void> create(platform::TrayIcon icon) {
    Result<void> created;
    loop_.run([&] {
      created = tray_->create(icon, [this](std::string_view id) {
        std::lock_guard lock{mutex_};
        clicked_.emplace_back(id);
      });
    });
    return created;
  }

  test::LoopThread loop_;
  std::unique_ptr<ShellTray> tray_;
  std::mutex mutex_;
  std::vector<std::string> clicked_;
};

TEST_F(ShellTrayTest, MenuItemsAndRelabelling) {
  ASSERT_TRUE(create(velno_icon()));
  loop_.run([&] {
    EXPECT_EQ(tray_->item_text("open"), "Abrir Velno");
    EXPECT_EQ(tray_->item_text("pause"), "Pausar atajo");
    EXPECT_EQ(tray_->item_text("quit"), "Salir");
    ASSERT_TRUE(tray_->set_item_text("pause", "Reanudar atajo"));
    EXPECT_EQ(tray_->item_text("pause"), "Reanudar atajo");
    ASSERT_TRUE(tray_->set_item_text("pause", "Pausar atajo"));
    EXPECT_EQ(tray_->item_text("pause"), "Pausar atajo");
    // An id that is not in the menu is refused and has no text.
    EXPECT_FALSE(tray_->set_item_text("settings", "Ajustes"));
    EXPECT_EQ(tray_->item_text("settings"), std::nullopt);
    EXPECT_FALSE(tray_->create(velno_icon(), {}));  // once per process
  });
}

TEST_F(ShellTrayTest, AnImageThatIsNotWholeIsRefused) {
  platform::TrayIcon icon = velno_icon();
  // One byte short of 16 * 16 * 4, so the pixel count no longer matches the stated size.
  icon.image.pixels.pop_back();
  EXPECT_FALSE(create(icon));
  // The refused create leaves no menu behind.
  loop_.run([&] { EXPECT_EQ(tray_->item_text("open"), std::nullopt); });
}

TEST_F(ShellTrayTest, ARightClickOpensTheMenuAndTheChosenItemReachesTheHandler) {
  ASSERT_TRUE(create(velno_icon()));
  auto* window = static_cast<HWND>(tray_->window_handle());
  // The shell's message for a right click (version 4): the event in the low word of lparam.
  PostMessageW(window, WM_APP + 1, MAKEWPARAM(100, 100), MAKELPARAM(WM_CONTEXTMENU, 1));
  HWND menu = nullptr;
  for (int i = 0; i < 100 && menu == nullptr; ++i) {
    std::this_thread::sleep_for(20ms);
    // #32768 is the system class of menu windows; a found one counts only once it is visible.
    menu = FindWindowW(L"#32768", nullptr);
    if (menu != nullptr && !IsWindowVisible(menu)) menu = nullptr;
  }
  ASSERT_NE(menu, nullptr) << "no menu appeared";
  // Down, Down, Return: the second item.
  for (WORD key : {WORD{VK_DOWN}, WORD{VK_DOWN}, WORD{VK_RETURN}}) {
    INPUT inputs[2]{};
    inputs[0].type = inputs[1].type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = inputs[1].ki.wVk = key;
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, inputs, sizeof(INPUT));
    std::this_thread::sleep_for(100ms);
  }
  // Waits up to 2 s for the handler to report the choice.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock{mutex_};
      if (!clicked_.empty()) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::lock_guard lock{mutex_};
  EXPECT_EQ(clicked_, std::vector<std::string>{"pause"});
}

TEST_F(ShellTrayTest, NotificationsAreBalloonsOfTheIcon) {
  ShellNotifier notifier{*tray_};
  // With no icon there is nothing to attach a balloon to, so the notifier refuses.
  EXPECT_FALSE(notifier.show("Velno", "antes del icono"));
  ASSERT_TRUE(create(velno_icon()));
  auto shown = notifier.show("Velno", "La grabación se detuvo al llegar al límite de duración.");
  EXPECT_TRUE(shown) << shown.error();
  // A body a balloon cannot hold is refused, never cut.
  auto too_long = notifier.show("Velno", std::string(256, 'a'));
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().find("255"), std::string::npos);
  EXPECT_TRUE(notifier.show("Velno", std::string(255, 'a')));
}

}  // namespace
}  // namespace velno
