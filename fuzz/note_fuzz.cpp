// The note front-matter reader on any text, as the notes list reads "<id>.md". A note it
// accepts is written as a note file that reads back as the same note; and a file written from
// any one-line stamp and any content reads back as the trimmed stamp and exactly that content.
#include <cstdint>

#include "fuzz_support.hpp"
#include "notes/notes.hpp"

using velno::fuzz::check;
namespace notes = velno::notes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velno::fuzz::as_text(data, size);
  auto parsed = notes::parse_note_file(text);
  if (parsed) {
    check(parsed->created_at.find('\n') == std::string::npos, "a note's stamp spans lines");
    const std::string written = notes::note_file_text(parsed->created_at, parsed->content);
    check(notes::parse_note_file(written) == parsed, "a written note reads back as another note", written);
  }

  // The first line as a stamp, the rest as the content.
  const std::size_t line_end = text.find('\n');
  if (line_end != std::string_view::npos) {
    const std::string_view stamp = text.substr(0, line_end);
    const std::string_view content = text.substr(line_end + 1);
    auto note = notes::parse_note_file(notes::note_file_text(stamp, content));
    check(note.has_value(), "a written note does not read back");
    check(note->content == content, "a written note's content changes");
    auto plain = notes::parse_note_file("---\ncreated_at:" + std::string{note->created_at} + "\n---\n");
    check(plain && plain->created_at == note->created_at, "a stamp is not trimmed once and for all");
  }
  return 0;
}
