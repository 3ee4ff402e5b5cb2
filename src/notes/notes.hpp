// Notes: one Markdown file per note with a short front matter, in "notes" under the active
// account's folder. Owns the id rule, the exact file form, writing, reading back newest first
// and deleting. The folder is the store: nothing is cached.
// Every function blocks on the file system; any thread may call it (commands do so on the
// runtime's blocking pool).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.hpp"
#include "error.hpp"

namespace velno::notes {

/// "notes" in the active account's folder, created (mode 0700) with its missing parents.
/// `Config` when no account is active, `Io` when it cannot be created.
Result<std::filesystem::path> notes_dir();

/// The id of a note written at `timestamp` (UTC RFC 3339): its first 16 characters with every
/// ":", "+" and "T" made "-", then "-", then the first 8 characters of `uuid`.
std::string note_id(std::string_view timestamp, std::string_view uuid);
/// The file's bytes: "---\ncreated_at: <created_at>\n---\n" and the content, unchanged.
std::string note_file_text(std::string_view created_at, std::string_view content);

struct ParsedNote {
  std::string created_at;
  std::string content;
  friend bool operator==(const ParsedNote&, const ParsedNote&) = default;
};
/// Reads a note file's text: it must open with "---\n"; the first "\n---\n" after that closes
/// the front matter, whose last line beginning exactly "created_at:" gives the value (trimmed).
/// nullopt when a marker or the value line is missing.
std::optional<ParsedNote> parse_note_file(std::string_view text);

/// Writes a new note stamped with now_rfc3339() and a fresh random id part.
Result<Note> write_note(std::string_view content);
/// write_note with the clock's answer and the UUID text given (tests pin both). A clock
/// error is `Unexpected` "clock: <its message>" and nothing is written.
Result<Note> write_note_with(std::string_view content, const Result<std::string>& now, std::string_view uuid);

/// Every readable note of the folder, newest `created_at` first. Unreadable and malformed
/// files are logged and skipped; a folder that cannot be listed is `Io`.
Result<std::vector<Note>> read_notes();
/// Stable sort by `created_at` text, descending byte order; the texts are not parsed.
void sort_notes_newest_first(std::vector<Note>& notes);

/// Deletes "<id>.md" in the notes folder; a file already gone counts as deleted. An id that
/// is empty or holds "/", "\", ":" or NUL, or that would name a file outside the folder, is
/// refused with `Config` and nothing is deleted.
Result<void> delete_note_file(std::string_view id);

}  // namespace velno::notes
