#include "audio/storage.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "common/atomic_file.hpp"
#include "common/file_ops.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "common/regular_file.hpp"
#include "log.hpp"

namespace velno::audio {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "velno_lib::audio::storage";

// Key order of the sidecar file and of the pages' JSON.
enum Field : std::size_t {
  kVersion,
  kUuid,
  kWavPath,
  kWavSha256,
  kDeviceName,
  kSampleRate,
  kChannels,
  kSampleFormat,
  kDurationMs,
  kSamplesWritten,
  kBytesWritten,
  kCapturedAt,
  kLanguage,
  kStatus,
  kProvider,
  kModel,
  kTranscriptLength,
  kTranscript,
  kRawTranscript,
  kCorrectedTranscript,
  kTranscriptPreview,
  kSentAt,
  kLastError,
  kFieldCount,
};

constexpr std::array<std::string_view, kFieldCount> kFields{
    "version",
    "uuid",
    "wav_path",
    "wav_sha256",
    "device_name",
    "sample_rate",
    "channels",
    "sample_format",
    "duration_ms",
    "samples_written",
    "bytes_written",
    "captured_at",
    "language",
    "status",
    "provider",
    "model",
    "transcript_length",
    "transcript",
    "raw_transcript",
    "corrected_transcript",
    "transcript_preview",
    "sent_at",
    "last_error",
};

constexpr std::array<std::string_view, 3> kStatusNames{"pending", "sent", "failed"};
constexpr std::array<std::string_view, 3> kProviderNames{"groq", "openai", "mistral"};

AppError errno_error() { return AppError::io(std::error_code{errno, std::generic_category()}); }

std::string accepted_names(std::span<const std::string_view> names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += ", ";
    // Appended piece by piece: no temporary strings, and g++ 12 at -O3 reads the
    // insert-at-front of `"`" + std::string` as an overlapping copy (-Wrestrict).
    list += '`';
    list += names[i];
    list += '`';
  }
  return list;
}

// A unit enum as its name in quotes, or as {"name": null}, the other form older writers used.
Result<std::size_t> read_unit_enum(const json::Value& value, std::span<const std::string_view> names,
                                   std::string_view type_name) {
  if (value.type() == json::Value::Type::string) return json::read_name(value, names);
  if (value.type() != json::Value::Type::object || value.keys().size() != 1) {
    return fail(json::type_error(value, type_name));
  }
  const auto found = std::find(names.begin(), names.end(), value.keys().front());
  if (found == names.end()) {
    return fail(json::error_at("unknown variant, expected one of " + accepted_names(names), value.key_ends().front()));
  }
  if (!value.children().front().is_null()) return fail(json::type_error(value.children().front(), "unit variant"));
  return static_cast<std::size_t>(found - names.begin());
}

Result<RecordingStatus> read_status(const json::Value& value) {
  auto index = read_unit_enum(value, kStatusNames, "enum RecordingStatus");
  if (!index) return fail(index.error());
  return static_cast<RecordingStatus>(*index);
}

Result<Provider> read_provider(const json::Value& value) {
  auto index = read_unit_enum(value, kProviderNames, "enum Provider");
  if (!index) return fail(index.error());
  return static_cast<Provider>(*index);
}

void write_optional_u64(json::Writer& out, const std::optional<std::uint64_t>& value) {
  if (value) {
    out.number(*value);
  } else {
    out.null();
  }
}

// One writer for both forms: the pretty sidecar file and the compact answer to the pages.
void write_metadata(json::Writer& out, const RecordingMetadata& r) {
  out.begin_object();
  out.key("version").number(r.version);
  out.key("uuid").string(r.uuid);
  out.key("wav_path").string(r.wav_path);
  out.key("wav_sha256").string(r.wav_sha256);
  out.key("device_name").string(r.device_name);
  out.key("sample_rate").number(r.sample_rate);
  serialize_channels_field(out, r.channels);
  out.key("sample_format").string(r.sample_format);
  out.key("duration_ms").number(r.duration_ms);
  out.key("samples_written").number(r.samples_written);
  out.key("bytes_written").number(r.bytes_written);
  out.key("captured_at").string(r.captured_at);
  out.key("language").string(r.language);
  out.key("status").string(recording_status_name(r.status));
  out.key("provider");
  if (r.provider) {
    serialize_provider(out, *r.provider);
  } else {
    out.null();
  }
  out.key("model").optional_string(r.model);
  out.key("transcript_length");
  write_optional_u64(out, r.transcript_length);
  out.key("transcript").optional_string(r.transcript);
  out.key("raw_transcript").optional_string(r.raw_transcript);
  out.key("corrected_transcript").optional_string(r.corrected_transcript);
  if (r.transcript_preview) out.key("transcript_preview").string(*r.transcript_preview);
  out.key("sent_at").optional_string(r.sent_at);
  out.key("last_error").optional_string(r.last_error);
  out.end_object();
}

// A sidecar is a few kilobytes; this bound keeps a planted or damaged one from taking the
// memory of the listing (the JSON tree costs many times its text).
constexpr std::size_t kMaxSidecarBytes = 2U << 20;

// Links, FIFOs and other special files in place of a sidecar are unreadable sidecars.
Result<std::string> read_sidecar_file(const fs::path& path) {
  return read_regular_file(path, kMaxSidecarBytes, "sidecar file");
}

// The folder's entries sorted by file name, so that no result depends on the file
// system's enumeration order. nullopt when the folder does not exist.
Result<std::optional<std::vector<fs::directory_entry>>> sorted_entries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it{dir, ec};
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
    return fail(AppError::io(ec));
  }
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator{}; it.increment(ec)) {
    if (ec) return fail(AppError::io(ec));
    // A listed name Windows reads as a drive ("a:b.json", which wine may list) would join
    // to a path elsewhere: only what lies in the folder itself is an entry.
    if (it->path() != dir / it->path().filename()) continue;
    entries.push_back(*it);
  }
  if (ec) return fail(AppError::io(ec));
  std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return std::optional{std::move(entries)};
}

// A day folder must be a folder of the store itself: a link to one elsewhere is not followed.
bool is_real_directory(const fs::directory_entry& entry) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(entry.path(), ec));
}

}  // namespace

Result<fs::path> recordings_dir() {
  auto base = user_storage_dir();
  if (!base) return fail(base.error());
  fs::path dir = *base / "recordings";
  if (auto unlinked = refuse_links_below(*base, dir); !unlinked) return fail(unlinked.error());
  return dir;
}

bool is_day_folder_name(std::string_view name) {
  if (name.size() != 10) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool want_hyphen = i == 4 || i == 7;
    if (want_hyphen ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

bool is_plain_uuid(std::string_view uuid) {
  return !uuid.empty() && std::all_of(uuid.begin(), uuid.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

fs::path sidecar_path_for(const fs::path& wav_path) { return fs::path{wav_path}.replace_extension("json"); }

Result<fs::path> checked_wav_path(const RecordingMetadata& record) {
  auto root = recordings_dir();
  if (!root) return fail(root.error());
  return checked_wav_path_in(*root, record);
}

Result<fs::path> checked_wav_path_in(const fs::path& root, const RecordingMetadata& record) {
  const auto refuse = [] { return fail(AppError::config("refusing a wav_path outside the recordings directory")); };
  if (record.wav_path.find('\0') != std::string::npos) return refuse();
  const std::optional<fs::path> named = file_ops::path_from_text(record.wav_path);
  if (!named) return refuse();
  const fs::path& wav = *named;
  const fs::path day = wav.parent_path();
  // Compared part by part without normalising, so "a/../b" never equals "b".
  if (!wav.is_absolute() || day.parent_path() != root) return refuse();
  if (!is_day_folder_name(file_ops::path_text(day.filename()))) return refuse();
  if (wav.extension() != ".wav") return refuse();
  // The lexical check alone would let a linked day folder or WAV lead a delete, a rewrite or
  // an upload outside the store.
  if (auto unlinked = refuse_links_below(root.parent_path(), wav); !unlinked) return fail(unlinked.error());
  return wav;
}

Result<RecordingMetadata> parse_recording_metadata(std::string_view bytes) {
  auto value = json::parse(bytes);
  if (!value) return fail(value.error());
  auto opened = json::Record::open(*value, "struct RecordingMetadata", kFields);
  if (!opened) return fail(opened.error());
  const json::Record& rec = *opened;

  RecordingMetadata m;
  // Read in key order, so that the first missing required key is the one reported.
  const auto take = [](auto& slot, auto read_result) -> Result<void> {
    if (!read_result) return fail(read_result.error());
    slot = std::move(*read_result);
    return {};
  };
  const Result<void> steps[] = {
      take(m.version, rec.required(kVersion, json::read_u32)),
      take(m.uuid, rec.required(kUuid, json::read_string)),
      take(m.wav_path, rec.required(kWavPath, json::read_string)),
      take(m.wav_sha256, rec.required(kWavSha256, json::read_string)),
      take(m.device_name, rec.required(kDeviceName, json::read_string)),
      take(m.sample_rate, rec.required(kSampleRate, json::read_u32)),
      take(m.channels, rec.required(kChannels, json::read_u16)),
      take(m.sample_format, rec.required(kSampleFormat, json::read_string)),
      take(m.duration_ms, rec.required(kDurationMs, json::read_u64)),
      take(m.samples_written, rec.required(kSamplesWritten, json::read_u64)),
      take(m.bytes_written, rec.required(kBytesWritten, json::read_u64)),
      take(m.captured_at, rec.required(kCapturedAt, json::read_string)),
      take(m.language, rec.required(kLanguage, json::read_string)),
      take(m.status, rec.required(kStatus, read_status)),
      take(m.provider, rec.optional(kProvider, read_provider)),
      take(m.model, rec.optional(kModel, json::read_string)),
      take(m.transcript_length, rec.optional(kTranscriptLength, json::read_u64)),
      take(m.transcript, rec.optional(kTranscript, json::read_string)),
      take(m.raw_transcript, rec.optional(kRawTranscript, json::read_string)),
      take(m.corrected_transcript, rec.optional(kCorrectedTranscript, json::read_string)),
      take(m.transcript_preview, rec.optional(kTranscriptPreview, json::read_string)),
      take(m.sent_at, rec.optional(kSentAt, json::read_string)),
      take(m.last_error, rec.optional(kLastError, json::read_string)),
  };
  for (const Result<void>& step : steps) {
    if (!step) return fail(step.error());
  }
  return m;
}

std::string sidecar_text(const RecordingMetadata& record) {
  std::string text;
  json::Writer out{text, json::Writer::Style::pretty};
  write_metadata(out, record);
  return text;
}

std::string serialize_recording_metadata(const std::vector<RecordingMetadata>& records) {
  std::string text;
  json::Writer out{text};
  out.begin_array();
  for (const RecordingMetadata& record : records) write_metadata(out, record);
  out.end_array();
  return text;
}

Result<std::vector<std::string>> list_recording_days() {
  auto root = recordings_dir();
  if (!root) return fail(root.error());
  auto entries = sorted_entries(*root);
  if (!entries) return fail(entries.error());
  std::vector<std::string> days;
  if (!*entries) return days;
  for (const fs::directory_entry& entry : **entries) {
    std::string name = file_ops::path_text(entry.path().filename());
    if (is_day_folder_name(name) && is_real_directory(entry)) days.push_back(std::move(name));
  }
  std::reverse(days.begin(), days.end());  // ascending by name, so newest first now
  return days;
}

Result<std::vector<RecordingMetadata>> list_day_recordings(std::string_view day) {
  auto root = recordings_dir();
  if (!root) return fail(root.error());
  std::vector<RecordingMetadata> records;
  // Callers pass folder names, but a day that is not one must never become a path.
  if (!is_day_folder_name(day)) return records;
  // A day folder linked to one elsewhere is not part of the store.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(*root / day, ec))) return records;
  auto entries = sorted_entries(*root / day);
  if (!entries) return fail(entries.error());
  if (!*entries) return records;
  for (const fs::directory_entry& entry : **entries) {
    if (entry.path().extension() != ".json") continue;
    auto bytes = read_sidecar_file(entry.path());
    if (!bytes) return fail(bytes.error());
    auto record = parse_recording_metadata(*bytes);
    if (!record) {
      // The reader's text names key, type and position only, never dictated text.
      log::warn(kTarget, "skipping corrupt sidecar",
                {log::value("error", record.error().detail()), log::text("path", file_ops::path_text(entry.path()))});
      continue;
    }
    records.push_back(std::move(*record));
  }
  return records;
}

Result<void> write_sidecar(const fs::path& wav_path, const RecordingMetadata& record) {
  // Owner-only, like the folders: sidecars hold dictated text.
  return replace_file_atomically(sidecar_path_for(wav_path), sidecar_text(record));
}

Result<RecordingMetadata> find_recording(std::string_view uuid) {
  auto root = recordings_dir();
  if (!root) return fail(root.error());
  return find_recording_in(*root, uuid);
}

Result<RecordingMetadata> find_recording_in(const fs::path& root, std::string_view uuid) {
  auto entries = sorted_entries(root);
  if (!entries) return fail(entries.error());
  if (!*entries)
    return fail(AppError::config("recording " + std::string{uuid} + " not found (no recordings directory)"));
  if (is_plain_uuid(uuid)) {
    const std::string file_name = std::string{uuid} + ".json";
    for (const fs::directory_entry& entry : **entries) {
      if (!is_real_directory(entry)) continue;
      const fs::path candidate = entry.path() / file_name;
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(candidate, ec))) continue;
      auto bytes = read_sidecar_file(candidate);
      if (!bytes) return fail(bytes.error());
      return parse_recording_metadata(*bytes);
    }
  }
  return fail(AppError::config("recording " + std::string{uuid} + " not found under " + file_ops::path_text(root)));
}

Result<void> remove_file_if_exists(const fs::path& path) {
  if (file_ops::remove_file(path) != 0 && errno != ENOENT) return fail(errno_error());
  return {};
}

void sort_recordings_newest_first(std::vector<RecordingMetadata>& records) {
  std::stable_sort(records.begin(), records.end(), [](const RecordingMetadata& a, const RecordingMetadata& b) {
    return a.captured_at > b.captured_at;  // std::string compares bytes as unsigned
  });
}

Result<std::string> list_recording_dates_blocking() {
  auto days = list_recording_days();
  if (!days) return fail(days.error());
  std::string text;
  json::Writer out{text};
  out.begin_array();
  for (const std::string& day : *days) out.string(day);
  out.end_array();
  return text;
}

Result<std::string> list_recordings_for_date_blocking(std::string_view date) {
  // list_day_recordings resolves the store first (the no-account error wins over a bad
  // date) and reads a date that is not a day-folder name as an empty day.
  auto records = list_day_recordings(date);
  if (!records) return fail(records.error());
  if (records->size() > 1) sort_recordings_newest_first(*records);
  return serialize_recording_metadata(*records);
}

Result<std::string> list_recordings_today_blocking(SystemTime now) {
  auto today = local_date_at(now, local_offset());
  if (!today) return fail(today.error());
  return list_recordings_for_date_blocking(*today);
}

Result<std::string> delete_recording_blocking(std::string_view uuid) {
  auto record = find_recording(uuid);
  if (!record) return fail(record.error());
  auto wav = checked_wav_path(*record);
  if (!wav) return fail(wav.error());
  if (auto removed = remove_file_if_exists(*wav); !removed) return fail(removed.error());
  if (auto removed = remove_file_if_exists(sidecar_path_for(*wav)); !removed) return fail(removed.error());
  return std::string{"null"};
}

}  // namespace velno::audio
