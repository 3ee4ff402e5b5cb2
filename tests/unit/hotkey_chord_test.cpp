#include "hotkey/chord.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velno::hotkey {
namespace {

TEST(ChordParse, TextsThePagesWrite) {
  struct Case {
    const char* name;
    const char* text;
    Chord want;
  };
  const Case cases[] = {
      {"default dictation chord", "Ctrl+Space", {{.ctrl = true}, "Space"}},
      {"notes chord", "Ctrl+Shift+Space", {{.ctrl = true, .shift = true}, "Space"}},
      {"letter", "Ctrl+Shift+KeyD", {{.ctrl = true, .shift = true}, "KeyD"}},
      {"alt and letter", "Alt+KeyD", {{.alt = true}, "KeyD"}},
      {"shift only", "Shift+KeyD", {{.shift = true}, "KeyD"}},
      {"digit with super", "Super+Digit5", {{.super = true}, "Digit5"}},
      {"all four modifiers", "Ctrl+Shift+Alt+Super+F24", {{true, true, true, true}, "F24"}},
      {"function key", "Alt+F4", {{.alt = true}, "F4"}},
      {"escape", "Ctrl+Shift+Escape", {{.ctrl = true, .shift = true}, "Escape"}},
      {"enter", "Ctrl+Enter", {{.ctrl = true}, "Enter"}},
      {"arrow", "Ctrl+Alt+ArrowLeft", {{.ctrl = true, .alt = true}, "ArrowLeft"}},
      {"punctuation", "Ctrl+Backquote", {{.ctrl = true}, "Backquote"}},
      {"key beside left shift on Spanish keyboards", "Ctrl+IntlBackslash", {{.ctrl = true}, "IntlBackslash"}},
      {"numpad", "Ctrl+NumpadAdd", {{.ctrl = true}, "NumpadAdd"}},
      {"a key without modifiers", "F9", {{}, "F9"}},
      {"any letter case", "ctrl+SHIFT+keyd", {{.ctrl = true, .shift = true}, "KeyD"}},
      {"modifier aliases", "Control+Meta+KeyK", {{.ctrl = true, .super = true}, "KeyK"}},
      {"modifiers in another order", "Alt+Ctrl+KeyD", {{.ctrl = true, .alt = true}, "KeyD"}},
      {"blanks around the parts", " Ctrl + Space ", {{.ctrl = true}, "Space"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chord = parse_chord(c.text);
    ASSERT_TRUE(chord) << chord.error();
    EXPECT_EQ(*chord, c.want);
  }
}

TEST(ChordParse, RefusedTextsSayWhyInSpanish) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "el atajo está vacío"},
      {"blank", "   ", "el atajo está vacío"},
      {"trailing plus", "Ctrl+", "falta una tecla junto a un signo '+'"},
      {"double plus", "Ctrl++Space", "falta una tecla junto a un signo '+'"},
      {"leading plus", "+Space", "falta una tecla junto a un signo '+'"},
      {"modifiers only", "Ctrl+Shift", "falta la tecla principal después de 'Shift'"},
      {"bare modifier", "Ctrl", "falta la tecla principal después de 'Ctrl'"},
      {"repeated modifier", "Ctrl+Shift+Ctrl+Space", "el modificador 'Ctrl' está repetido"},
      {"repeated through an alias", "Ctrl+Control+Space", "el modificador 'Control' está repetido"},
      {"key in a modifier's place", "KeyA+KeyB", "'KeyA' no es un modificador (Ctrl, Shift, Alt o Super)"},
      {"unknown modifier", "Hyper+Space", "'Hyper' no es un modificador (Ctrl, Shift, Alt o Super)"},
      {"unknown key", "Ctrl+Foo", "tecla desconocida 'Foo'"},
      {"letter without its Key prefix", "Ctrl+A", "tecla desconocida 'A'"},
      {"past F24", "Ctrl+F25", "tecla desconocida 'F25'"},
      {"lock key", "Ctrl+CapsLock", "tecla desconocida 'CapsLock'"},
      {"modifier key code", "Ctrl+ControlLeft", "tecla desconocida 'ControlLeft'"},
      {"unidentified key", "Ctrl+Unidentified", "tecla desconocida 'Unidentified'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chord = parse_chord(c.text);
    ASSERT_FALSE(chord);
    EXPECT_EQ(chord.error(), c.error);
  }
}

TEST(ChordFormat, WritesModifiersInCanonicalOrder) {
  EXPECT_EQ(format_chord(Chord{{.ctrl = true}, "Space"}), "Ctrl+Space");
  EXPECT_EQ(format_chord(Chord{{true, true, true, true}, "KeyD"}), "Ctrl+Shift+Alt+Super+KeyD");
  EXPECT_EQ(format_chord(Chord{{.alt = true, .super = true}, "F4"}), "Alt+Super+F4");
  EXPECT_EQ(format_chord(Chord{{}, "Escape"}), "Escape");
  EXPECT_EQ(format_chord(*parse_chord("alt + ctrl + keyd")), "Ctrl+Alt+KeyD");
}

TEST(ChordParse, KnowsEveryKeyTheRecorderCanSend) {
  std::vector<std::string> codes{"Space",   "Tab",         "Escape",       "Enter",      "Backspace",
                                 "ArrowUp", "ArrowDown",   "ArrowLeft",    "ArrowRight", "Minus",
                                 "Equal",   "BracketLeft", "BracketRight", "Backslash",  "Semicolon",
                                 "Quote",   "Comma",       "Period",       "Slash"};
  for (char c = 'A'; c <= 'Z'; ++c) codes.push_back(std::string{"Key"} + c);
  for (char d = '0'; d <= '9'; ++d) codes.push_back(std::string{"Digit"} + d);
  for (int n = 1; n <= 24; ++n) codes.push_back("F" + std::to_string(n));
  for (const auto& code : codes) {
    SCOPED_TRACE(code);
    auto chord = parse_chord("Ctrl+" + code);
    ASSERT_TRUE(chord) << chord.error();
    EXPECT_EQ(chord->key, code);
  }
}

TEST(ChordFormat, EveryKeyCodeReadsBackWithEveryModifierSet) {
  for (std::string_view code : key_codes()) {
    for (unsigned bits = 0; bits < 16; ++bits) {
      const Chord chord{{(bits & 1U) != 0, (bits & 2U) != 0, (bits & 4U) != 0, (bits & 8U) != 0}, std::string{code}};
      const std::string text = format_chord(chord);
      SCOPED_TRACE(text);
      auto back = parse_chord(text);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, chord);
    }
  }
}

}  // namespace
}  // namespace velno::hotkey
