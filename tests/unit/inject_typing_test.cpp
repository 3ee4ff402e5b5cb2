/*
 * Tests the key records built by ctrl_v_inputs and unicode_typing_inputs by comparing whole
 * KeyPlan vectors. typed collects the lazy range into a plan, and units builds the expected down
 * and up pair for each UTF-16 code unit.
 */
#include "inject/typing.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <ranges>
#include <string>
#include <vector>

namespace velno::inject {
namespace {

using platform::KeyInput;
using platform::KeyPlan;

// The range must be multi-pass; CanBeWalkedAgainFromTheStart relies on a saved iterator staying
// valid after others advance.
static_assert(std::ranges::forward_range<UnicodeTypingInputs>);

KeyPlan typed(std::string_view text) {
  const auto records = unicode_typing_inputs(text);
  return KeyPlan(records.begin(), records.end());
}

/// The down and up record of each UTF-16 code unit, in order.
KeyPlan units(std::initializer_list<std::uint16_t> code_units) {
  KeyPlan plan;
  for (std::uint16_t unit : code_units) {
    // A Unicode record carries the code unit in scan with no virtual key. Flags 4 marks such a
    // record, and the up record adds 2, giving 6. The Ctrl+V releases use the same up bit.
    plan.push_back(KeyInput{.virtual_key = 0, .scan = unit, .flags = 4});
    plan.push_back(KeyInput{.virtual_key = 0, .scan = unit, .flags = 6});
  }
  return plan;
}

// Ctrl (0x11) goes down, then V (0x56) down, V up and Ctrl up; each up record carries flags 2.
TEST(CtrlVInputs, AreControlDownVDownVUpControlUp) {
  const KeyPlan want{
      {.virtual_key = 0x11, .scan = 0, .flags = 0},
      {.virtual_key = 0x56, .scan = 0, .flags = 0},
      {.virtual_key = 0x56, .scan = 0, .flags = 2},
      {.virtual_key = 0x11, .scan = 0, .flags = 2},
  };
  EXPECT_EQ(ctrl_v_inputs(), want);
}

TEST(UnicodeTypingInputs, GiveADownAndAnUpRecordPerUtf16Unit) {
  struct Case {
    const char* name;
    std::string text;
    KeyPlan want;
  };
  // 🎤 is U+1F3A4. Minus 0x10000 gives 0xF3A4: its top ten bits, 0x3C, added to 0xD800 give 0xD83C,
  // and its low ten bits, 0x3A4, added to 0xDC00 give 0xDFA4.
  const Case cases[] = {
      {"empty text", "", {}},
      {"ascii", "Hi", units({0x48, 0x69})},
      {"two-byte letters", "ñÁ", units({0xF1, 0xC1})},
      {"inverted question mark", "¿Qué?", units({0xBF, 0x51, 0x75, 0xE9, 0x3F})},
      {"three-byte symbol", "€", units({0x20AC})},
      {"line feed and tab stay control units", "a\nb\tc", units({0x61, 0x0A, 0x62, 0x09, 0x63})},
      {"emoji is a surrogate pair, high first", "🎤", units({0xD83C, 0xDFA4})},
      {"emoji between letters keeps text order", "a😀b", units({0x61, 0xD83D, 0xDE00, 0x62})},
      {"last scalar value", "\xF4\x8F\xBF\xBF", units({0xDBFF, 0xDFFF})},
      {"first supplementary scalar value", "\xF0\x90\x80\x80", units({0xD800, 0xDC00})},
      {"a malformed byte is typed as U+FFFD",
       "a\xFF"
       "b",
       units({0x61, 0xFFFD, 0x62})},
      {"a truncated sequence is U+FFFD per byte", "\xE2\x82", units({0xFFFD, 0xFFFD})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(typed(c.text), c.want);
  }
}

TEST(UnicodeTypingInputs, AnEmojiIsFourRecords) {
  EXPECT_EQ(std::ranges::distance(unicode_typing_inputs("🎤")), 4);
  // ¿Añadir 🎤? has 10 scalar values but 11 UTF-16 units, since the emoji takes two, so it yields
  // 22 records.
  EXPECT_EQ(std::ranges::distance(unicode_typing_inputs("¿Añadir 🎤?")), 2 * 11);
}

TEST(UnicodeTypingInputs, CanBeWalkedAgainFromTheStart) {
  const auto records = unicode_typing_inputs("ñ🎤");
  auto it = records.begin();
  const auto saved = it;
  // Two steps pass ñ's down and up records and land on the emoji's high-surrogate down record. The
  // saved iterator still reads ñ, and six records remain from it.
  ++it;
  ++it;
  EXPECT_EQ(*it, (KeyInput{.virtual_key = 0, .scan = 0xD83C, .flags = 4}));
  EXPECT_EQ(*saved, (KeyInput{.virtual_key = 0, .scan = 0xF1, .flags = 4}));
  EXPECT_EQ(std::ranges::distance(saved, records.end()), 6);
}

}  // namespace
}  // namespace velno::inject
