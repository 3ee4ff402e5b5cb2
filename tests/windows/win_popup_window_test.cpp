// The popup window adapter on a message-loop thread: its styles, geometry, monitors, and that
// it never takes the focus and lets clicks through when asked (needs a display: Xvfb).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "loop_thread.hpp"
#include "peer.hpp"
#include "platform/windows/win32_popup_window.hpp"

namespace velno {
namespace {

using namespace std::chrono_literals;
using platform::Win32PopupWindow;

// Constructs and resets the popup inside loop_.run, so its constructor and destructor run on the
// loop thread; the tests then call it directly from the test thread.
class PopupWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::has_display()) GTEST_SKIP() << "needs a display (run inside Xvfb)";
    loop_.run([this] { popup_ = std::make_unique<Win32PopupWindow>(); });
  }
  void TearDown() override {
    loop_.run([this] { popup_.reset(); });
  }
  // Creates the 240 by 240 popup whose title and size the tests read back; it asserts the popup
  // did not exist yet, so a test may call it only once.
  void create() {
    ASSERT_FALSE(popup_->exists());
    auto created = popup_->create(platform::PopupSpec{"popup.html", "Velno · grabación", 240, 240});
    ASSERT_TRUE(created) << fmt_app_error(created.error());
    ASSERT_TRUE(popup_->exists());
  }
  // Meaningful only after create(), once native_handle() holds the window.
  HWND window() const { return static_cast<HWND>(popup_->native_handle()); }

  test::LoopThread loop_;
  std::unique_ptr<Win32PopupWindow> popup_;
};

/// A left click at a screen point, as the user's mouse would make it.
void click_at(int x, int y) {
  // The two mouse inputs carry no position, so the press and release land where the cursor was
  // just put; the sleep gives the window below time to handle them before the caller checks.
  SetCursorPos(x, y);
  INPUT inputs[2]{};
  inputs[0].type = INPUT_MOUSE;
  inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  inputs[1].type = INPUT_MOUSE;
  inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, inputs, sizeof(INPUT));
  std::this_thread::sleep_for(200ms);
}

TEST_F(PopupWindowTest, StylesReadBackAndShowHideAnswerVisibility) {
  create();
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window(), GWL_EXSTYLE));
  for (const DWORD bit :
       std::initializer_list<DWORD>{WS_EX_NOACTIVATE, WS_EX_TOOLWINDOW, WS_EX_LAYERED, WS_EX_TOPMOST}) {
    EXPECT_EQ(ex_style & bit, bit) << std::hex << bit;
  }
  // A tool window without WS_EX_APPWINDOW stays off the taskbar.
  EXPECT_EQ(ex_style & WS_EX_APPWINDOW, 0u);
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window(), GWL_STYLE));
  EXPECT_EQ(style & WS_POPUP, static_cast<DWORD>(WS_POPUP));
  // A bare popup, with no title bar, resizing border, system menu or minimize and maximize
  // buttons.
  EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);
  wchar_t title[64]{};
  GetWindowTextW(window(), title, 64);
  EXPECT_STREQ(title, L"Velno · grabación");

  EXPECT_EQ(popup_->is_visible(), false);
  ASSERT_TRUE(popup_->show());
  EXPECT_EQ(popup_->is_visible(), true);
  ASSERT_TRUE(popup_->hide());
  EXPECT_EQ(popup_->is_visible(), false);

  // The user cannot close it.
  SendMessageW(window(), WM_CLOSE, 0, 0);
  // WM_CLOSE leaves the window alive, and a second create is refused while it exists.
  EXPECT_TRUE(IsWindow(window()));
  EXPECT_FALSE(popup_->create(platform::PopupSpec{"popup.html", "again", 10, 10}));
}

TEST_F(PopupWindowTest, GeometryAndMonitorsAreInPhysicalPixels) {
  create();
  // At a scale of 1.0 the 240-pixel spec reads back unchanged as the outer size.
  EXPECT_EQ(popup_->scale_factor(), 1.0);
  EXPECT_EQ(popup_->outer_size(), (platform::PhysicalSize{240, 240}));
  ASSERT_TRUE(popup_->set_position({123, 45}));
  EXPECT_EQ(popup_->outer_position(), (platform::PhysicalPosition{123, 45}));

  SetCursorPos(300, 400);
  auto cursor = popup_->cursor_position();
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->x, 300.0);
  EXPECT_EQ(cursor->y, 400.0);

  // The one screen of the display, whatever its size (wine keeps the size the prefix met first).
  const platform::Monitor screen{{0, 0},
                                 {static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)),
                                  static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN))},
                                 1.0};
  // These make sure the point 300,400 used below lies on the screen, so monitor_at has a monitor
  // to find.
  ASSERT_GT(screen.size.width, 300u);
  ASSERT_GT(screen.size.height, 400u);
  using Answer = Result<std::optional<platform::Monitor>>;
  // A fractional point is accepted; 300.5,400.5 falls on the same single screen that is both
  // primary and current.
  EXPECT_EQ(popup_->monitor_at({300.5, 400.5}), Answer{screen});
  EXPECT_EQ(popup_->primary_monitor(), Answer{screen});
  EXPECT_EQ(popup_->current_monitor(), Answer{screen});
  // A point on no monitor answers an empty optional, not an error.
  EXPECT_EQ(popup_->monitor_at({-5000.0, -5000.0}), Answer{std::nullopt});
}

TEST_F(PopupWindowTest, NeverTakesTheFocusAndLetsClicksThroughWhenAsked) {
  test::Peer peer{L"edit"};
  ASSERT_TRUE(peer.started());
  HWND target = test::wait_for_window(L"VelnoTestPeerEdit", &peer);
  ASSERT_NE(target, nullptr);
  for (int i = 0; i < 100 && GetForegroundWindow() != target; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(GetForegroundWindow(), target);
  // The peer's reply to WM_APP, read here as the number of clicks its client area has received.
  auto presses = [&] { return SendMessageW(target, WM_APP, 0, 0); };

  // Below the peer's edit control, on its own client area: 0..400 x 100..300.
  create();
  // A 240 by 240 popup at 100,120 covers 100..340 by 120..360, so the point 200,200 lies on both
  // the popup and the peer's client area.
  ASSERT_TRUE(popup_->set_position({100, 120}));
  ASSERT_TRUE(popup_->show());
  std::this_thread::sleep_for(200ms);
  // Showing the popup must leave the peer in the foreground.
  EXPECT_EQ(GetForegroundWindow(), target);

  click_at(200, 200);  // on the popup, which takes the click
  EXPECT_EQ(presses(), 0);
  EXPECT_EQ(GetForegroundWindow(), target);

  ASSERT_TRUE(popup_->set_click_through(true));
  // Click-through is the WS_EX_TRANSPARENT bit; on a layered window it lets mouse input fall to
  // the window below.
  EXPECT_NE(GetWindowLongPtrW(window(), GWL_EXSTYLE) & WS_EX_TRANSPARENT, 0);
  click_at(200, 200);  // passes through to the peer
  EXPECT_EQ(presses(), 1);

  ASSERT_TRUE(popup_->set_click_through(false));
  // With the bit cleared the popup catches the click again, so the count stays at 1 and the focus
  // stays with the peer.
  EXPECT_EQ(GetWindowLongPtrW(window(), GWL_EXSTYLE) & WS_EX_TRANSPARENT, 0);
  click_at(200, 200);
  EXPECT_EQ(presses(), 1);
  EXPECT_EQ(GetForegroundWindow(), target);
}

}  // namespace
}  // namespace velno
