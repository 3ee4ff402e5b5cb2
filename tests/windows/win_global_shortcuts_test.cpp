// The global-shortcut adapter on a message-loop thread: chords to hot keys, key presses sent by
// another process, and chords held by us or by another process.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "loop_thread.hpp"
#include "peer.hpp"
#include "platform/windows/win32_global_shortcuts.hpp"

namespace velno {
namespace {

using namespace std::chrono_literals;
using platform::KeyState;
using platform::Win32GlobalShortcuts;
using platform::WindowsHotKey;

hotkey::Chord chord(std::string_view text) { return hotkey::parse_chord(text).value(); }

TEST(WindowsHotKey, ChordsBecomeModifiersAndVirtualKeys) {
  // The wine prefix has a US layout, where the physical keys have their US virtual keys.
  const struct {
    const char* text;
    WindowsHotKey expected;
  } cases[] = {
      {"Ctrl+Space", {MOD_CONTROL, VK_SPACE}},
      {"Ctrl+Shift+Space", {MOD_CONTROL | MOD_SHIFT, VK_SPACE}},
      {"Alt+Super+KeyD", {MOD_ALT | MOD_WIN, 'D'}},
      {"Shift+Digit0", {MOD_SHIFT, '0'}},
      {"F1", {0, VK_F1}},
      {"Ctrl+F24", {MOD_CONTROL, VK_F24}},
      {"Numpad7", {0, VK_NUMPAD7}},
      {"Ctrl+Minus", {MOD_CONTROL, VK_OEM_MINUS}},
      {"Ctrl+Backquote", {MOD_CONTROL, VK_OEM_3}},
      {"Ctrl+Slash", {MOD_CONTROL, VK_OEM_2}},
      {"PageDown", {0, VK_NEXT}},
      {"Ctrl+ArrowLeft", {MOD_CONTROL, VK_LEFT}},
      {"ContextMenu", {0, VK_APPS}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::windows_hot_key(chord(c.text)), std::optional{c.expected}) << c.text;
  }
  // Every key a chord may name has a hot key.
  for (std::string_view key : hotkey::key_codes()) {
    EXPECT_TRUE(platform::windows_hot_key(hotkey::Chord{{}, std::string{key}})) << key;
  }
  EXPECT_EQ(platform::windows_hot_key(hotkey::Chord{{}, "F25"}), std::nullopt);
}

class GlobalShortcutsTest : public ::testing::Test {
 protected:
  struct Event {
    hotkey::Chord chord;
    KeyState state;
    bool on_loop_thread;
  };

  void SetUp() override {
    loop_.run([this] {
      loop_thread_ = GetCurrentThreadId();
      shortcuts_ = std::make_unique<Win32GlobalShortcuts>();
    });
    shortcuts_->set_handler([this](const hotkey::Chord& c, KeyState state) {
      std::lock_guard lock{mutex_};
      events_.push_back({c, state, GetCurrentThreadId() == loop_thread_});
    });
  }
  void TearDown() override {
    loop_.run([this] { shortcuts_.reset(); });
  }
  /// Another process presses the keys and lets them go, in one SendInput call.
  void press_from_peer(const std::wstring& keys) {
    test::Peer sender{L"send " + keys};
    ASSERT_TRUE(sender.started());
    ASSERT_EQ(sender.wait(10s), 0);
  }
  /// Waits up to 2 s for `count` events, then a little longer for any extra one.
  std::vector<Event> events_after(std::size_t count) {
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard lock{mutex_};
        if (events_.size() >= count) break;
      }
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(150ms);
    std::lock_guard lock{mutex_};
    return events_;
  }

  test::LoopThread loop_;
  DWORD loop_thread_ = 0;
  std::unique_ptr<Win32GlobalShortcuts> shortcuts_;
  std::mutex mutex_;
  std::vector<Event> events_;
};

TEST_F(GlobalShortcutsTest, APressFromAnotherProcessReachesTheHandlerOncePerPress) {
  const hotkey::Chord ctrl_alt_k = chord("Ctrl+Alt+KeyK");
  ASSERT_TRUE(shortcuts_->register_chord(ctrl_alt_k));
  EXPECT_TRUE(shortcuts_->is_registered(ctrl_alt_k));

  press_from_peer(L"0x11 0x12 0x4B");
  auto events = events_after(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].chord, ctrl_alt_k);
  EXPECT_EQ(events[0].state, KeyState::pressed);
  EXPECT_EQ(events[1].state, KeyState::released);
  EXPECT_TRUE(events[0].on_loop_thread);
  EXPECT_TRUE(events[1].on_loop_thread);

  press_from_peer(L"0x11 0x12 0x4B");
  events = events_after(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].state, KeyState::pressed);

  // Another chord, and the same key without its modifiers, do nothing.
  press_from_peer(L"0x11 0x4B");
  EXPECT_EQ(events_after(5).size(), 4u);

  // Paused: nothing registered, nothing heard; resumed: heard again.
  ASSERT_TRUE(shortcuts_->unregister_all());
  EXPECT_FALSE(shortcuts_->is_registered(ctrl_alt_k));
  press_from_peer(L"0x11 0x12 0x4B");
  EXPECT_EQ(events_after(5).size(), 4u);
  ASSERT_TRUE(shortcuts_->register_chord(ctrl_alt_k));
  press_from_peer(L"0x11 0x12 0x4B");
  EXPECT_EQ(events_after(6).size(), 6u);
}

TEST_F(GlobalShortcutsTest, OurOwnChordIsAlreadyRegisteredAnotherProcesssIsTaken) {
  const hotkey::Chord ours = chord("Ctrl+Shift+Space");
  ASSERT_TRUE(shortcuts_->register_chord(ours));
  auto again = shortcuts_->register_chord(ours);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("already registered"), std::string::npos) << again.error();

  HANDLE holding = CreateEventW(nullptr, TRUE, FALSE, L"VelnoTestPeerHolding");
  test::Peer holder{L"hold 0x6 0x4C"};  // Ctrl+Shift+L
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(WaitForSingleObject(holding, 10000), WAIT_OBJECT_0);
  CloseHandle(holding);
  const hotkey::Chord taken = chord("Ctrl+Shift+KeyL");
  auto refused = shortcuts_->register_chord(taken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().find("already registered"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("Ctrl+Shift+KeyL"), std::string::npos) << refused.error();
  EXPECT_FALSE(shortcuts_->is_registered(taken));
  EXPECT_TRUE(shortcuts_->is_registered(ours));
}

}  // namespace
}  // namespace velno
