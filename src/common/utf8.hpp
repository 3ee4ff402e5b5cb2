// UTF-8 helpers shared by the JSON writer and the folder-name rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velno::utf8 {

/// Length of the well-formed UTF-8 sequence that starts at text[i] (1 for ASCII), or 0 when
/// the bytes there are not one (overlong forms, surrogates and values above U+10FFFF).
std::size_t sequence_length(std::string_view text, std::size_t i);

/// Bytes to skip for one code point at text[i]; a malformed byte counts as one code point.
inline std::size_t code_point_step(std::string_view text, std::size_t i) {
  const std::size_t length = sequence_length(text, i);
  return length == 0 ? 1 : length;
}

/// True when the whole text is well-formed UTF-8.
bool is_valid(std::string_view text);

/// The bytes as text: every byte that does not start a well-formed sequence becomes U+FFFD,
/// so that a path, a device name or a service's error body can travel as text.
std::string lossy(std::string_view bytes);

/// The first `count` code points of well-formed `text` (all of it when it has fewer), never
/// cut inside a character.
std::string_view first_chars(std::string_view text, std::size_t count);

/// The text's debug form: in double quotes; quotes, backslashes and control characters
/// (C0, DEL, C1) escaped; malformed bytes as U+FFFD. Used in error debug forms and log fields.
std::string debug_quoted(std::string_view text);

}  // namespace velno::utf8
