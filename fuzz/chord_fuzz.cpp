// The chord reader on any text, as it reads the `hotkey` setting and the chord a page sends.
// A chord it accepts has a key of the key-code list, and its canonical text reads back as the
// same chord; the shortcut reader (trimmed text, the user's error text) agrees with it.
#include <algorithm>
#include <cstdint>

#include "fuzz_support.hpp"
#include "hotkey/chord.hpp"
#include "hotkey/shortcuts.hpp"

using velno::fuzz::check;
namespace hotkey = velno::hotkey;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velno::fuzz::as_text(data, size);
  auto chord = hotkey::parse_chord(text);
  auto shortcut = hotkey::parse_shortcut(text);
  if (chord) {
    check(shortcut && *shortcut == *chord, "the shortcut reader disagrees with the chord reader");
    const auto codes = hotkey::key_codes();
    check(std::find(codes.begin(), codes.end(), chord->key) != codes.end(), "a chord's key is not a key code",
          chord->key);
    const std::string canonical = hotkey::format_chord(*chord);
    auto again = hotkey::parse_chord(canonical);
    check(again && *again == *chord, "a chord's canonical text reads as another chord", canonical);
    check(hotkey::format_chord(*again) == canonical, "the canonical text is not stable", canonical);
  }
  return 0;
}
