#include "settings.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/file_ops.hpp"
#include "common/json.hpp"
#include "common/own_link.hpp"
#include "common/paths.hpp"
#include "common/regular_file.hpp"
#include "common/utf8.hpp"
#include "log.hpp"

namespace velno {

namespace {

namespace fs = std::filesystem;

enum Field : std::size_t {
  kVersion,
  kHotkey,
  kInputDevice,
  kLanguage,
  kAutostart,
  kTheme,
  kDeleteAudioAfterSend,
  kAudioRetentionDays,
  kApiBase,
  kLastSeenReviewVersion,
};

constexpr std::array<std::string_view, 10> kFieldNames{
    "version",
    "hotkey",
    "input_device",
    "language",
    "autostart",
    "theme",
    "delete_audio_after_send",
    "audio_retention_days",
    "api_base",
    "last_seen_review_version",
};

constexpr std::array<std::string_view, 3> kThemeTexts{"light", "dark", "system"};

constexpr std::string_view kFileName = "settings.json";
constexpr std::string_view kTarget = "velno_lib::settings";

// Reads one member into `out` when it is present; a missing member keeps the default.
template <class T, class Read>
Result<void> read_present(const json::Record& record, Field field, Read read, T& out) {
  const json::Value* value = record.get(field);
  if (value == nullptr) return {};
  auto read_value = read(*value);
  if (!read_value) return fail(read_value.error());
  out = std::move(*read_value);
  return {};
}

// An optional member: missing or null is absent, anything else must read.
template <class T, class Read>
Result<void> read_optional(const json::Record& record, Field field, Read read, std::optional<T>& out) {
  auto read_value = record.optional(field, read);
  if (!read_value) return fail(read_value.error());
  out = std::move(*read_value);
  return {};
}

Result<Theme> read_theme(const json::Value& value) {
  auto index = json::read_name(value, kThemeTexts);
  if (!index) return fail(index.error());
  return static_cast<Theme>(*index);
}

void write_settings(json::Writer& w, const Settings& s) {
  w.begin_object();
  w.key(kFieldNames[kVersion]).number(s.version);
  w.key(kFieldNames[kHotkey]).string(s.hotkey);
  w.key(kFieldNames[kInputDevice]).optional_string(s.input_device);
  w.key(kFieldNames[kLanguage]).string(s.language);
  w.key(kFieldNames[kAutostart]).boolean(s.autostart);
  w.key(kFieldNames[kTheme]).string(theme_text(s.theme));
  w.key(kFieldNames[kDeleteAudioAfterSend]).boolean(s.delete_audio_after_send);
  w.key(kFieldNames[kAudioRetentionDays]);
  if (s.audio_retention_days) {
    w.number(*s.audio_retention_days);
  } else {
    w.null();
  }
  w.key(kFieldNames[kApiBase]).optional_string(s.api_base);
  w.key(kFieldNames[kLastSeenReviewVersion]).number(s.last_seen_review_version);
  w.end_object();
}

// Far above any settings file this application writes; a larger one is not parsed at all.
constexpr std::size_t kMaxSettingsFileBytes = 1U << 20;

enum class ReadOutcome : std::uint8_t { text, missing, unreadable };

struct FileRead {
  ReadOutcome outcome;
  std::string text;
  std::optional<AppError> error;  // unreadable only
};

FileRead read_settings_file(const fs::path& path) {
  auto text = read_regular_file(path, kMaxSettingsFileBytes, "settings file");
  if (!text) {
    if (text.error() == AppError::io(std::error_code{ENOENT, std::generic_category()})) {
      return {ReadOutcome::missing, {}, std::nullopt};
    }
    return {ReadOutcome::unreadable, {}, text.error()};
  }
  if (!utf8::is_valid(*text)) {
    return {ReadOutcome::unreadable, {}, AppError::io_text("stream did not contain valid UTF-8")};
  }
  return {ReadOutcome::text, std::move(*text), std::nullopt};
}

}  // namespace

std::string_view theme_text(Theme theme) { return kThemeTexts[static_cast<std::size_t>(theme)]; }

Settings default_settings() { return Settings{}; }

Result<Settings> parse_settings(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  return parse_settings(*value);
}

Result<Settings> parse_settings(const json::Value& value) {
  auto record = json::Record::open(value, "struct Settings", kFieldNames);
  if (!record) return fail(record.error());
  Settings s = default_settings();
  for (Result<void> step : {
           read_present(*record, kVersion, json::read_u32, s.version),
           read_present(*record, kHotkey, json::read_string, s.hotkey),
           read_optional(*record, kInputDevice, json::read_string, s.input_device),
           read_present(*record, kLanguage, json::read_string, s.language),
           read_present(*record, kAutostart, json::read_bool, s.autostart),
           read_present(*record, kTheme, read_theme, s.theme),
           read_present(*record, kDeleteAudioAfterSend, json::read_bool, s.delete_audio_after_send),
           read_optional(*record, kAudioRetentionDays, json::read_u32, s.audio_retention_days),
           read_optional(*record, kApiBase, json::read_string, s.api_base),
           read_present(*record, kLastSeenReviewVersion, json::read_u32, s.last_seen_review_version),
       }) {
    if (!step) return fail(step.error());
  }
  return s;
}

std::string settings_file_text(const Settings& settings) {
  std::string out;
  json::Writer w{out, json::Writer::Style::pretty};
  write_settings(w, settings);
  return out;
}

std::string settings_to_json(const Settings& settings) {
  std::string out;
  json::Writer w{out};
  write_settings(w, settings);
  return out;
}

namespace {

// Taken before the settings lock and held until the file is written: a change and its save
// are one step, so the file always ends with the latest change.
std::mutex& save_order() {
  static std::mutex order;
  return order;
}

// Why the settings at `place` cannot be used, or nullopt when they can (or there are none).
std::optional<AppError> unreadable_reason(const fs::path& place) {
  FileRead file = read_settings_file(place);
  if (file.outcome == ReadOutcome::missing) return std::nullopt;
  if (file.outcome == ReadOutcome::unreadable) return std::move(file.error);
  auto parsed = parse_settings(file.text);
  if (!parsed) return parsed.error();
  return std::nullopt;
}

// "20261216T024233Z": when the file was set aside, in UTC, and safe in any file name.
std::string aside_stamp() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text.data();
}

// Moves `place` to "<name>.unreadable-<stamp>" beside it, never over another file; logs where.
Result<void> move_aside(const fs::path& place, const AppError& why) {
  const std::string stamp = aside_stamp();
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    fs::path aside = place;
    aside += ".unreadable-";
    aside += stamp;
    if (attempt > 0) {
      aside += "-";
      aside += std::to_string(attempt);
    }
    if (file_ops::rename_no_replace(place, aside) == 0) {
      // On disk before the new file is: a power cut must not bring back the name to replace.
      (void)file_ops::sync_folder(place.parent_path());
      log::warn(kTarget, "unreadable settings file moved aside",
                {log::value("path", file_ops::path_text(aside)), log::error(why)});
      return {};
    }
    if (errno != EEXIST) return fail(AppError::io(std::error_code{errno, std::generic_category()}));
  }
  return fail(AppError::io(std::make_error_code(std::errc::file_exists)));
}

// A save never replaces settings it cannot read: the person may want them back. A folder or a
// FIFO in the file's place is left to the rename, which fails on the one and replaces the other.
Result<void> keep_unreadable_settings(const fs::path& place, const std::optional<AppError>& refused_link) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(place, ec);
  if (refused_link) {
    if (!fs::is_symlink(status)) return {};
    return move_aside(place, *refused_link);
  }
  if (!fs::is_regular_file(status)) return {};
  if (auto why = unreadable_reason(place)) return move_aside(place, *why);
  return {};
}

Result<void> write_settings_file(const Settings& settings) {
  auto dir = settings_dir();
  if (!dir) return fail(dir.error());
  if (auto created = create_private_dirs(*dir); !created) return fail(created.error());
  const fs::path file = *dir / kFileName;
  // Through a link of the person's own, the file it leads to is saved, in its own folder, and
  // the link stays. A link that is not theirs is moved aside and a file of our own takes its place.
  auto place = follow_own_link(file);
  const fs::path target = place ? *place : file;
  std::optional<AppError> refused_link;
  if (!place) refused_link = place.error();
  if (auto kept = keep_unreadable_settings(target, refused_link); !kept) return fail(kept.error());
  return replace_file_atomically(target, settings_file_text(settings));
}

}  // namespace

Result<void> save_settings(const Settings& settings) {
  const std::lock_guard order{save_order()};
  return write_settings_file(settings);
}

SettingsSave change_and_save_settings(SettingsState& state, const std::function<bool(Settings&)>& change) {
  const std::lock_guard order{save_order()};
  Settings next;
  {
    auto guard = state.lock();
    if (guard.was_poisoned()) return SettingsSave{.poisoned = true, .saved = {}};
    next = *guard;
  }
  // The change is made on a copy and reaches the record only once it is on disk: a save that
  // failed must not leave readers (and the next start's page) with a value the file lacks.
  // Only savers replace the record, and they take turns here, so the copy is still current.
  if (!change(next)) return SettingsSave{};
  if (auto saved = write_settings_file(next); !saved) return SettingsSave{.poisoned = false, .saved = saved};
  *state.lock() = std::move(next);
  return SettingsSave{};
}

Settings load_settings() {
  auto dir = settings_dir();
  if (!dir) {
    log::warn(kTarget, "cannot resolve settings path; using defaults", {log::error(dir.error())});
    return default_settings();
  }
  auto place = follow_own_link(*dir / kFileName);
  if (!place) {
    log::warn(kTarget, "settings file unreadable; using defaults", {log::error(place.error())});
    return default_settings();
  }
  FileRead file = read_settings_file(*place);
  switch (file.outcome) {
    case ReadOutcome::missing: {
      log::info(kTarget, "no settings file; creating with defaults");
      Settings defaults = default_settings();
      if (auto saved = save_settings(defaults); !saved) {
        log::warn(kTarget, "failed to write initial settings file", {log::error(saved.error())});
      }
      return defaults;
    }
    case ReadOutcome::unreadable:
      log::warn(kTarget, "settings file unreadable; using defaults", {log::error(*file.error)});
      return default_settings();
    case ReadOutcome::text: break;
  }
  auto parsed = parse_settings(file.text);
  if (!parsed) {
    log::warn(kTarget, "settings file unreadable; using defaults", {log::error(parsed.error())});
    return default_settings();
  }
  log::info(kTarget, "settings loaded");
  return *parsed;
}

std::optional<fs::path> linked_settings_file() {
  auto dir = settings_dir();
  if (!dir) return std::nullopt;
  const fs::path file = *dir / kFileName;
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(file, ec))) return std::nullopt;
  auto place = follow_own_link(file);
  if (!place || place->parent_path() == *dir) return std::nullopt;
  return *place;
}

Theme stored_theme() {
  auto dir = settings_dir();
  if (!dir) return default_settings().theme;
  // Through the person's own link, as the start-up's load reads it.
  auto place = follow_own_link(*dir / kFileName);
  if (!place) return default_settings().theme;
  const FileRead file = read_settings_file(*place);
  if (file.outcome != ReadOutcome::text) return default_settings().theme;
  auto parsed = parse_settings(file.text);
  return parsed ? parsed->theme : default_settings().theme;
}

}  // namespace velno
