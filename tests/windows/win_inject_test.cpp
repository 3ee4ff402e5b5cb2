// The clipboard and keyboard adapters with the injection core, against an edit control of
// another process (needs a display: run inside Xvfb).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "inject/paste.hpp"
#include "inject/sleeper.hpp"
#include "inject/typing.hpp"
#include "loop_thread.hpp"
#include "peer.hpp"
#include "platform/windows/send_input_keyboard.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32_clipboard.hpp"

namespace velno {
namespace {

using namespace std::chrono_literals;

const std::string kSpanish = "¿Qué tal? Mañana pasó el pingüino; ÑANDÚ — ¡olé! 🎤";

class PeerEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::has_display()) GTEST_SKIP() << "needs a display (run inside Xvfb)";
    peer_.emplace(L"edit");
    ASSERT_TRUE(peer_->started());
    HWND window = test::wait_for_window(L"VelnoTestPeerEdit", &*peer_);
    ASSERT_NE(window, nullptr);
    edit_ = test::wait_for_child(window, L"EDIT");
    ASSERT_NE(edit_, nullptr);
    // The peer's window must hold the keyboard focus, or no key reaches the edit control.
    for (int i = 0; i < 100 && GetForegroundWindow() != window; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(GetForegroundWindow(), window);
  }
  std::string edit_text() { return platform::win::to_utf8(test::window_text(edit_)); }
  /// Waits up to 2 s for the edit control to show `expected`.
  std::string wait_for_edit(const std::string& expected) {
    std::string text;
    for (int i = 0; i < 100 && (text = edit_text()) != expected; ++i) std::this_thread::sleep_for(20ms);
    return text;
  }
  void write_clipboard(const std::string& text) {
    auto access = platform_clipboard_.open();
    ASSERT_TRUE(access) << access.error();
    ASSERT_TRUE((*access)->write_text(text));
  }
  std::string read_clipboard() {
    auto access = platform_clipboard_.open();
    if (!access) return "<open failed: " + access.error() + ">";
    auto text = (*access)->read_text();
    return text ? *text : "<no text: " + text.error() + ">";
  }

  std::optional<test::Peer> peer_;
  HWND edit_ = nullptr;
  platform::Win32Clipboard platform_clipboard_;
  platform::SendInputKeyboard keyboard_;
  inject::SteadySleeper sleeper_;
};

TEST_F(PeerEdit, CtrlVPastesTheTextAndTheEarlierClipboardTextComesBack) {
  write_clipboard("texto anterior");
  inject::Injector injector{platform_clipboard_, keyboard_, sleeper_};
  auto outcome = injector.paste_transcript(kSpanish);
  ASSERT_TRUE(outcome) << fmt_app_error(outcome.error());
  EXPECT_EQ(*outcome, inject::InjectOutcome::pasted);
  EXPECT_EQ(wait_for_edit(kSpanish), kSpanish);
  EXPECT_EQ(read_clipboard(), "texto anterior");
}

TEST_F(PeerEdit, UnicodeTypingTypesTheTextLineFeedsAsReturn) {
  const std::string text = kSpanish + "\nsegunda línea";
  const platform::KeyPlan plan{inject::unicode_typing_inputs(text).begin(), inject::unicode_typing_inputs(text).end()};
  EXPECT_EQ(keyboard_.send(plan), plan.size());
  // The edit control keeps its line breaks as CR LF.
  const std::string shown = kSpanish + "\r\nsegunda línea";
  EXPECT_EQ(wait_for_edit(shown), shown);
}

}  // namespace
}  // namespace velno
