// The X11 global-shortcut service against a private Xvfb (xvfb-env.sh provides DISPLAY): key
// events come from xdotool, which types through the XTEST extension like a real keyboard.
// Every test leaves the server's keyboard as it found it.
#include "platform/linux/x11_shortcuts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_main_loop.hpp"
#include "hotkey/chord.hpp"
#include "platform/linux/x11_keyboard.hpp"

// Xlib last: its macros must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velno::platform {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

hotkey::Chord chord(const char* text) {
  auto parsed = hotkey::parse_chord(text);
  if (!parsed) throw std::runtime_error("bad chord in a test: " + parsed.error());
  return *parsed;
}

void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string state_text(KeyState state) { return state == KeyState::pressed ? "pressed " : "released "; }

class X11Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY (run under xvfb-env.sh)";
    service_.set_handler([this](const hotkey::Chord& c, KeyState state) {
      // The main loop's thread: this test's own thread, inside run_until.
      events_.push_back(state_text(state) + hotkey::format_chord(c));
    });
  }

  // Runs the main loop until `count` events arrived; the events.
  Events wait_for(std::size_t count) {
    loop_.run_until([&] { return events_.size() >= count; }, 5000ms);
    return events_;
  }

  // Waits until `service` answers `want` for `c` (the event thread works on its own time).
  static bool registered_becomes(X11GlobalShortcuts& service, const hotkey::Chord& c, bool want) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (service.is_registered(c) != want) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  testing::FakeMainLoop loop_;
  X11GlobalShortcuts service_{loop_};
  Events events_;
};

TEST_F(X11Shortcuts, DeliversPressAndReleaseOfEachRegisteredChordOnTheMainLoop) {
  ASSERT_TRUE(service_.register_chord(chord("Ctrl+Space")));
  ASSERT_TRUE(service_.register_chord(chord("Ctrl+Shift+Space")));
  EXPECT_TRUE(service_.is_registered(chord("Ctrl+Space")));
  EXPECT_TRUE(service_.is_registered(chord("Ctrl+Shift+Space")));
  EXPECT_FALSE(service_.is_registered(chord("Alt+Space")));

  shell("xdotool key ctrl+shift+space");
  EXPECT_EQ(wait_for(2), (Events{"pressed Ctrl+Shift+Space", "released Ctrl+Shift+Space"}));

  // Space alone and Alt+Space are not ours; the Ctrl+Space after them shows they passed by.
  shell("xdotool key space alt+space ctrl+space");
  EXPECT_EQ(wait_for(4), (Events{"pressed Ctrl+Shift+Space", "released Ctrl+Shift+Space", "pressed Ctrl+Space",
                                 "released Ctrl+Space"}));
}

TEST_F(X11Shortcuts, ChordsWorkWithCapsLockAndNumLockOn) {
  ASSERT_TRUE(service_.register_chord(chord("Ctrl+Space")));
  shell("xdotool key Num_Lock");
  shell("xdotool key ctrl+space");
  shell("xdotool key Caps_Lock");
  shell("xdotool key ctrl+space");
  shell("xdotool key Num_Lock");
  shell("xdotool key ctrl+space");
  shell("xdotool key Caps_Lock");  // both locks off again
  EXPECT_EQ(wait_for(6), (Events{"pressed Ctrl+Space", "released Ctrl+Space", "pressed Ctrl+Space",
                                 "released Ctrl+Space", "pressed Ctrl+Space", "released Ctrl+Space"}));
}

TEST_F(X11Shortcuts, AHeldChordReportsOnePressAndOneRelease) {
  ASSERT_TRUE(service_.register_chord(chord("Ctrl+Space")));
  // Xvfb starts repeating a held key after 660 ms, 25 times a second: 1.5 s gives about 20
  // repeated presses.
  shell("xdotool keydown ctrl+space sleep 1.5 keyup space keyup ctrl");
  shell("xdotool key ctrl+space");  // a marker: nothing else came in between
  EXPECT_EQ(wait_for(4),
            (Events{"pressed Ctrl+Space", "released Ctrl+Space", "pressed Ctrl+Space", "released Ctrl+Space"}));
}

TEST_F(X11Shortcuts, AChordThatAnotherClientHoldsIsAConflictNotAlreadyRegistered) {
  testing::FakeMainLoop other_loop;
  auto other = std::make_unique<X11GlobalShortcuts>(other_loop);  // a connection of its own
  ASSERT_TRUE(other->register_chord(chord("Ctrl+Space")));

  auto refused = service_.register_chord(chord("Ctrl+Space"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "cannot register Ctrl+Space: another application holds this key combination (BadAccess (attempt to "
            "access private resource denied))");
  EXPECT_EQ(refused.error().find("already registered"), std::string::npos);
  EXPECT_FALSE(service_.is_registered(chord("Ctrl+Space")));
  // A chord nobody else holds still goes through.
  EXPECT_TRUE(service_.register_chord(chord("Ctrl+Shift+Space")));

  // Once the other client is gone the chord is free.
  other.reset();
  EXPECT_TRUE(service_.register_chord(chord("Ctrl+Space")));
  shell("xdotool key ctrl+space");
  EXPECT_EQ(wait_for(2), (Events{"pressed Ctrl+Space", "released Ctrl+Space"}));
}

// A paste asks the focused window whether it handles its input while a registration may run on
// the shortcuts' thread: neither may take the other's X errors. The window asked takes part in the
// ping and never answers it (its connection reads nothing), so each question lasts its bound.
TEST_F(X11Shortcuts, AChordAnotherClientHoldsIsTakenWhileAWindowIsAskedOnAnotherThread) {
  testing::FakeMainLoop other_loop;
  auto other = std::make_unique<X11GlobalShortcuts>(other_loop);
  ASSERT_TRUE(other->register_chord(chord("Ctrl+Space")));

  Display* silent = XOpenDisplay(nullptr);
  ASSERT_NE(silent, nullptr);
  const Window window = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 10, 10, 0, 0, 0);
  Atom ping = XInternAtom(silent, "_NET_WM_PING", False);
  XSetWMProtocols(silent, window, &ping, 1);
  XSync(silent, False);

  std::atomic<bool> asking{true};
  std::atomic<int> asked{0};
  std::thread paste{[&] {
    X11Keyboard keyboard;
    FocusedWindow target;
    target.id = window;
    while (asking) {
      if (keyboard.ask_window(target, 2ms) == WindowAnswer::silent) ++asked;
    }
  }};
  int read_as_ours = 0;
  for (int i = 0; i < 300; ++i) {
    if (service_.register_chord(chord("Ctrl+Space"))) {
      ++read_as_ours;
      ASSERT_TRUE(service_.unregister_all());
    }
  }
  asking = false;
  paste.join();
  XCloseDisplay(silent);
  EXPECT_GT(asked.load(), 0) << "the window was asked meanwhile";
  EXPECT_EQ(read_as_ours, 0) << "a chord another client holds was taken for registered";
  EXPECT_FALSE(service_.is_registered(chord("Ctrl+Space")));
}

TEST_F(X11Shortcuts, RegisteringAChordWeHoldAnswersAlreadyRegistered) {
  ASSERT_TRUE(service_.register_chord(chord("Ctrl+Space")));
  auto again = service_.register_chord(chord("Ctrl+Space"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Ctrl+Space is already registered");
  EXPECT_TRUE(service_.is_registered(chord("Ctrl+Space")));
}

TEST_F(X11Shortcuts, UnregisterAllReleasesEveryGrab) {
  ASSERT_TRUE(service_.register_chord(chord("Ctrl+Space")));
  ASSERT_TRUE(service_.register_chord(chord("Ctrl+Shift+Space")));
  ASSERT_TRUE(service_.unregister_all());
  EXPECT_FALSE(service_.is_registered(chord("Ctrl+Space")));
  EXPECT_FALSE(service_.is_registered(chord("Ctrl+Shift+Space")));

  // Another client may take them now, and ours hears nothing of them.
  testing::FakeMainLoop other_loop;
  X11GlobalShortcuts other{other_loop};
  EXPECT_TRUE(other.register_chord(chord("Ctrl+Space")));
  shell("xdotool key ctrl+space ctrl+shift+space");
  ASSERT_TRUE(service_.register_chord(chord("Alt+KeyD")));
  shell("xdotool key alt+d");
  EXPECT_EQ(wait_for(2), (Events{"pressed Alt+KeyD", "released Alt+KeyD"}));
}

TEST_F(X11Shortcuts, ChordsFollowThePhysicalKey) {
  struct Case {
    const char* name;
    const char* chord;
    const char* keys;  // what xdotool presses
  };
  const Case cases[] = {
      {"letter", "Ctrl+Alt+KeyK", "ctrl+alt+k"},   {"digit", "Ctrl+Digit0", "ctrl+0"},
      {"function key", "Shift+F5", "shift+F5"},    {"punctuation", "Ctrl+Semicolon", "ctrl+semicolon"},
      {"keypad", "Ctrl+NumpadAdd", "ctrl+KP_Add"}, {"super", "Super+KeyE", "super+e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    auto registered = service_.register_chord(chord(c.chord));
    ASSERT_TRUE(registered) << registered.error();
    shell(std::string{"xdotool key "} + c.keys);
    EXPECT_EQ(wait_for(2), (Events{std::string{"pressed "} + c.chord, std::string{"released "} + c.chord}));
  }
}

TEST_F(X11Shortcuts, AKeymapChangeThatLeavesTheKeyInPlaceKeepsTheChord) {
  ASSERT_TRUE(service_.register_chord(chord("Ctrl+Space")));
  // What text injection does: bind a symbol to a spare keycode, then take it away again.
  shell("xmodmap -e 'keycode 200 = eacute' && xmodmap -e 'keycode 200 ='");
  shell("xdotool key ctrl+space");
  EXPECT_EQ(wait_for(2), (Events{"pressed Ctrl+Space", "released Ctrl+Space"}));
  EXPECT_TRUE(service_.is_registered(chord("Ctrl+Space")));
}

TEST_F(X11Shortcuts, AChordWhoseKeyMovedCountsAsLostUntilRegisteredAgain) {
  ASSERT_TRUE(service_.register_chord(chord("Ctrl+Space")));
  ASSERT_TRUE(service_.register_chord(chord("Ctrl+KeyA")));
  const std::string dir = std::getenv("XVFB_ENV_DIR") != nullptr ? std::getenv("XVFB_ENV_DIR") : "/tmp";
  const std::string original = dir + "/keymap.xkb";
  const std::string moved = dir + "/keymap-moved.xkb";
  // Swap the keycodes of <SPCE> and <I254>: the space bar now sends another keycode.
  shell("xkbcomp -xkb \"$DISPLAY\" " + original + " 2>/dev/null");
  shell("sed -e 's/<SPCE> = 65;/<SPCE> = 254;/' -e 's/<I254> = 254;/<I254> = 65;/' " + original + " > " + moved);
  shell("xkbcomp " + moved + " \"$DISPLAY\" 2>/dev/null");

  EXPECT_TRUE(registered_becomes(service_, chord("Ctrl+Space"), false));
  EXPECT_TRUE(service_.is_registered(chord("Ctrl+KeyA")));
  // Registered again, the chord is grabbed where the key is now.
  EXPECT_TRUE(service_.register_chord(chord("Ctrl+Space")));
  shell("xdotool key ctrl+space");
  EXPECT_EQ(wait_for(2), (Events{"pressed Ctrl+Space", "released Ctrl+Space"}));

  shell("xkbcomp " + original + " \"$DISPLAY\" 2>/dev/null");
  EXPECT_TRUE(registered_becomes(service_, chord("Ctrl+Space"), false));
}

TEST(X11ShortcutsWithoutServer, EveryRegistrationSaysWhy) {
  testing::FakeMainLoop loop;
  X11GlobalShortcuts service{loop, ":987"};
  auto refused = service.register_chord(chord("Ctrl+Space"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cannot open X display ':987'");
  EXPECT_FALSE(service.is_registered(chord("Ctrl+Space")));
  EXPECT_TRUE(service.unregister_all());
}

}  // namespace
}  // namespace velno::platform
