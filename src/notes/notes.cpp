#include "notes/notes.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/clock.hpp"
#include "common/file_ops.hpp"
#include "common/paths.hpp"
#include "common/regular_file.hpp"
#include "common/utf8.hpp"
#include "log.hpp"

namespace velno::notes {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "velno_lib::notes";
constexpr std::string_view kOpening = "---\n";
constexpr std::string_view kClosing = "\n---\n";
constexpr std::string_view kCreatedAt = "created_at:";
// Notes are dictated or typed text: this is far beyond any real one, and keeps a planted file
// from taking the memory of the listing.
constexpr std::size_t kMaxNoteFileBytes = 8U << 20;

AppError errno_error(int code) { return AppError::io(std::error_code{code, std::generic_category()}); }

// A random version-4 UUID, hyphenated lower-case hex.
std::string random_uuid_text() {
  std::random_device source;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = source();
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0FU) | 0x40U);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3FU) | 0x80U);
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4U]);
    text.push_back(kHex[bytes[i] & 0x0FU]);
  }
  return text;
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8::sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// The code point of the well-formed sequence at text[i] of `length` bytes.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t length) {
  const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
  switch (length) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1FU) << 6U) | (byte(1) & 0x3FU);
    case 3: return ((byte(0) & 0x0FU) << 12U) | ((byte(1) & 0x3FU) << 6U) | (byte(2) & 0x3FU);
    default:
      return ((byte(0) & 0x07U) << 18U) | ((byte(1) & 0x3FU) << 12U) | ((byte(2) & 0x3FU) << 6U) | (byte(3) & 0x3FU);
  }
}

// Unicode White_Space: the set a "trim" of the value's surrounding white space removes.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims white space at both ends.
std::string_view trim(std::string_view text) {
  std::size_t first = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8::sequence_length(text, i);
    const std::size_t step = length == 0 ? 1 : length;  // a malformed byte is never white space
    if (length == 0 || !is_white_space(decode_at(text, i, length))) {
      if (first == text.size()) first = i;
      end = i + step;
    }
    i += step;
  }
  return first == text.size() ? std::string_view{} : text.substr(first, end - first);
}

// An id must name one file directly in the notes folder.
bool is_safe_id(std::string_view id) {
  return !id.empty() && id.find_first_of(std::string_view{"/\\:\0", 4}) == std::string_view::npos;
}

}  // namespace

Result<fs::path> notes_dir() {
  auto base = user_storage_dir();
  if (!base) return fail(base.error());
  fs::path dir = *base / "notes";
  if (auto created = create_private_dirs(dir); !created) return fail(created.error());
  // A linked folder would have notes written, listed and deleted outside the account's folder.
  if (auto unlinked = refuse_links_below(*base, dir); !unlinked) return fail(unlinked.error());
  return dir;
}

std::string note_id(std::string_view timestamp, std::string_view uuid) {
  std::string id{timestamp.substr(0, 16)};
  std::replace_if(
      id.begin(), id.end(), [](char c) { return c == ':' || c == '+' || c == 'T'; }, '-');
  id += '-';
  id += uuid.substr(0, 8);
  return id;
}

std::string note_file_text(std::string_view created_at, std::string_view content) {
  std::string text;
  text.reserve(content.size() + created_at.size() + 24);
  text += kOpening;
  text += "created_at: ";
  text += created_at;
  text += '\n';
  text += "---\n";
  text += content;
  return text;
}

std::optional<ParsedNote> parse_note_file(std::string_view text) {
  if (!text.starts_with(kOpening)) return std::nullopt;
  const std::size_t close = text.find(kClosing, kOpening.size());
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view front = text.substr(kOpening.size(), close - kOpening.size());
  std::optional<std::string_view> value;
  for (std::size_t start = 0; start <= front.size();) {
    std::size_t end = front.find('\n', start);
    if (end == std::string_view::npos) end = front.size();
    std::string_view line = front.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kCreatedAt)) value = trim(line.substr(kCreatedAt.size()));  // the last one wins
    start = end + 1;
  }
  if (!value) return std::nullopt;
  return ParsedNote{std::string{*value}, std::string{text.substr(close + kClosing.size())}};
}

Result<Note> write_note(std::string_view content) {
  return write_note_with(content, now_rfc3339(), random_uuid_text());
}

Result<Note> write_note_with(std::string_view content, const Result<std::string>& now, std::string_view uuid) {
  auto dir = notes_dir();
  if (!dir) return fail(dir.error());
  if (!now) return fail(AppError::unexpected("clock: " + fmt_app_error(now.error())));
  Note note{note_id(*now, uuid), *now, std::string{content}};
  std::string text = note_file_text(note.created_at, content);
  // A note the reader would refuse is never written: it would be lost from the list.
  if (text.size() > kMaxNoteFileBytes) {
    return fail(
        AppError::io_text("note file is larger than the limit of " + std::to_string(kMaxNoteFileBytes) + " bytes"));
  }
  // The temporary sibling is "<id>.md.<random>.tmp": read_notes skips it by its extension.
  if (auto written = replace_file_atomically(*dir / (note.id + ".md"), text); !written) {
    return fail(written.error());
  }
  log::debug(kTarget, "note saved", {log::text("id", note.id), log::value("len", std::uint64_t{content.size()})});
  return note;
}

Result<std::vector<Note>> read_notes() {
  auto dir = notes_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  fs::directory_iterator it{*dir, ec};
  if (ec) return fail(AppError::io(ec));
  std::vector<Note> notes;
  for (; it != fs::directory_iterator{}; it.increment(ec)) {
    if (ec) return fail(AppError::io(ec));
    const fs::path& path = it->path();
    if (path.extension() != ".md") continue;
    std::string id = file_ops::path_text(path.stem());
    if (!is_utf8(id)) continue;
    // Links, FIFOs and other special files are unreadable notes, never followed or waited on.
    auto bytes = read_regular_file(path, kMaxNoteFileBytes, "note file");
    if (bytes && !is_utf8(*bytes)) bytes = fail(AppError::io_text("stream did not contain valid UTF-8"));
    if (!bytes) {
      log::warn(kTarget, "note unreadable; skipping",
                {log::error(bytes.error()), log::text("path", file_ops::path_text(path))});
      continue;
    }
    auto parsed = parse_note_file(*bytes);
    if (!parsed) {
      log::warn(kTarget, "note frontmatter malformed; skipping", {log::text("path", file_ops::path_text(path))});
      continue;
    }
    notes.push_back(Note{std::move(id), std::move(parsed->created_at), std::move(parsed->content)});
  }
  if (ec) return fail(AppError::io(ec));
  sort_notes_newest_first(notes);
  return notes;
}

void sort_notes_newest_first(std::vector<Note>& notes) {
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    return a.created_at > b.created_at;  // std::string compares bytes as unsigned
  });
}

Result<void> delete_note_file(std::string_view id) {
  auto dir = notes_dir();
  if (!dir) return fail(dir.error());
  const auto refuse = [] {
    return fail(AppError::config("invalid note id: a note id names one file in the notes folder"));
  };
  // The id comes from a page: it may name only a file directly inside the notes folder.
  if (!is_safe_id(id)) return refuse();
  const std::optional<fs::path> file_name = file_ops::path_from_text(std::string{id} + ".md");
  if (!file_name) return refuse();
  const fs::path target = *dir / *file_name;
  if (target.parent_path() != *dir || target.filename() != *file_name) return refuse();
  if (file_ops::remove_file(target) != 0) {
    if (errno == ENOENT) return {};
    return fail(errno_error(errno));
  }
  log::debug(kTarget, "note deleted", {log::text("id", id)});
  return {};
}

}  // namespace velno::notes
