/*
 * Tests shortcut parsing and the two built-in chords. parse_shortcut trims blanks before reading.
 * A refused text becomes a config error that quotes the text exactly as received. The dictation
 * chord is read from the hotkey setting through a SettingsState. It falls back to Ctrl+Space
 * without logging when the setting is unreadable or empty, or when the state's lock is poisoned.
 */
#include "hotkey/shortcuts.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes/log_capture.hpp"

namespace velno::hotkey {
namespace {

// Poisons the state by throwing while a guard from lock() is alive. The catch swallows that
// exception, so only the poisoned flag remains, and the assertion checks that it took.
void poison(SettingsState& state) {
  try {
    auto guard = state.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state.is_poisoned());
}

TEST(ParseShortcut, TrimsTheTextBeforeReadingIt) {
  auto chord = parse_shortcut("  Ctrl+Space \t");
  ASSERT_TRUE(chord);
  EXPECT_EQ(format_chord(*chord), "Ctrl+Space");
}

TEST(ParseShortcut, ARefusedTextIsAConfigErrorQuotingTheTextAsReceived) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  // The quoted text keeps its surrounding blanks ("  Ctrl+Foo "), while the key named as unknown
  // is the trimmed token "Foo".
  const Case cases[] = {
      {"unknown key with blanks around", "  Ctrl+Foo ",
       "invalid configuration: atajo no válido '  Ctrl+Foo ': tecla desconocida 'Foo'"},
      {"empty", "", "invalid configuration: atajo no válido '': el atajo está vacío"},
      {"modifiers only", "Ctrl+Shift",
       "invalid configuration: atajo no válido 'Ctrl+Shift': falta la tecla principal después de 'Shift'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chord = parse_shortcut(c.text);
    ASSERT_FALSE(chord);
    EXPECT_EQ(chord.error().kind(), ErrorKind::config);
    EXPECT_EQ(fmt_app_error(chord.error()), c.message);
  }
}

TEST(BuiltInChords, NotesChordIsCtrlShiftSpace) {
  EXPECT_EQ(notes_shortcut(), (Chord{{.ctrl = true, .shift = true}, "Space"}));
}

TEST(BuiltInChords, DictationChordComesFromTheHotkeySetting) {
  struct Case {
    const char* name;
    const char* hotkey;
    const char* want;
  };
  const Case cases[] = {
      {"setting used", "Alt+KeyD", "Alt+KeyD"},
      {"setting with blanks", " Ctrl+Shift+KeyK ", "Ctrl+Shift+KeyK"},
      {"unreadable setting falls back", "nonsense", "Ctrl+Space"},
      {"empty setting falls back", "", "Ctrl+Space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings = default_settings();
    settings.hotkey = c.hotkey;
    // Each case builds a fresh SettingsState from the defaults, so a setting from an earlier case
    // cannot carry over.
    SettingsState state{settings};
    testing::LogCapture capture;
    EXPECT_EQ(format_chord(dictation_shortcut(state)), c.want);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{}) << "the fallback is silent";
  }
}

TEST(BuiltInChords, APoisonedSettingsLockGivesTheDefaultChord) {
  Settings settings = default_settings();
  settings.hotkey = "Alt+KeyD";
  SettingsState state{settings};
  poison(state);
  // The setting "Alt+KeyD" is readable, so the Ctrl+Space here comes only from the poisoned lock.
  EXPECT_EQ(format_chord(dictation_shortcut(state)), "Ctrl+Space");
}

}  // namespace
}  // namespace velno::hotkey
