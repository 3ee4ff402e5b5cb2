/*
 * Tests terminal_text, which turns a transcript into text that puts no control keys into a
 * terminal, and one_line, which flattens line breaks into single spaces.
 */
#include "inject/terminal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace velno::inject {
namespace {

// Each C0 control and DEL becomes its visible control picture, and a tab becomes a space. CR LF
// and a lone CR each become one LF. C1 code points and stray bytes all become the same replacement
// sequence.
TEST(TerminalText, EveryKeyATranscriptCouldHoldBecomesVisibleText) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // Trace of the line-break case: fin\r\r\n gives fin\n\n, because the lone CR becomes one LF and
  // the following CR LF pair another.
  const Case cases[] = {
      {"plain text is kept", "¿Qué tal? 3,5 € 🎉", "¿Qué tal? 3,5 € 🎉"},
      {"Ctrl+C and Ctrl+O: bash's interrupt and operate-and-get-next", "borra\x03 rm -r carpeta\x0f",
       "borra␃ rm -r carpeta␏"},
      {"words around a control character stay apart", "borra\x03rm", "borra␃rm"},
      {"a NUL", std::string{"a\0b", 3}, "a␀b"},
      {"backspace, Ctrl+D, Ctrl+U, Ctrl+Z", "\b\x04\x15\x1a", "␈␄␕␚"},
      {"Escape, so no end of a bracketed paste", "\x1b[201~ls", "␛[201~ls"},
      {"unit separator, the last C0", "\x1f", "␟"},
      {"DEL", "borrar\x7f", "borrar␡"},
      {"a tab is a space: typed, it would complete", "uno\tdos", "uno dos"},
      {"line breaks are kept, each as one line feed", "ls\nrm\r\nfin\r\r\n", "ls\nrm\nfin\n\n"},
      {"C1: the single-byte CSI",
       "a\xc2\x9b"
       "2J",
       "a\xef\xbf\xbd"
       "2J"},
      {"C1: U+0080 and U+0085", "\xc2\x80\xc2\x85", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"U+00A0 and U+00BF are text", "\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},
      {"a lone 0x9B, no text",
       "a\x9b"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"empty", "", ""},
  };
  // Each case runs on its own input, so a failure names only its case through SCOPED_TRACE.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_text(c.text), c.want);
  }
}

}  // namespace
}  // namespace velno::inject

namespace velno::inject {
namespace {

// Each run of CR and LF, together with the spaces around it, becomes one space, and breaks at
// either end are dropped. So uno\r\n\r\ndos gives uno dos and \nhola\n gives hola.
TEST(OneLine, EachRunOfLineBreaksIsOneSpaceAndNoneAtTheEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"ls\nrm -r carpeta", "ls rm -r carpeta"},
      {"uno\r\n\r\ndos  \n  tres", "uno dos tres"},
      {"\nhola\n", "hola"},
      {"sin saltos", "sin saltos"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(one_line(text), want) << text;
}

}  // namespace
}  // namespace velno::inject
