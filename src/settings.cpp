#include "settings.hpp"

#include <algorithm>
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
#include "common/mount_points.hpp"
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

void write_members(json::Writer& w, const Settings& s) {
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
}

void write_settings(json::Writer& w, const Settings& s) {
  w.begin_object();
  write_members(w, s);
  w.end_object();
}

// Each member of the record by its place: compared, and copied from one record to another.
template <class Visit>
void each_member(Settings& a, const Settings& b, Visit visit) {
  visit(kVersion, a.version, b.version);
  visit(kHotkey, a.hotkey, b.hotkey);
  visit(kInputDevice, a.input_device, b.input_device);
  visit(kLanguage, a.language, b.language);
  visit(kAutostart, a.autostart, b.autostart);
  visit(kTheme, a.theme, b.theme);
  visit(kDeleteAudioAfterSend, a.delete_audio_after_send, b.delete_audio_after_send);
  visit(kAudioRetentionDays, a.audio_retention_days, b.audio_retention_days);
  visit(kApiBase, a.api_base, b.api_base);
  visit(kLastSeenReviewVersion, a.last_seen_review_version, b.last_seen_review_version);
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

SettingsMembers all_settings_members() { return SettingsMembers{}.set(); }

SettingsMembers changed_members(const Settings& before, const Settings& after) {
  SettingsMembers changed;
  Settings copy = before;
  each_member(copy, after, [&](Field field, const auto& a, const auto& b) { changed[field] = !(a == b); });
  return changed;
}

namespace {

// Taken before the settings lock and held until the file is written: a change and its save
// are one step, so the file always ends with the latest change.
std::mutex& save_order() {
  static std::mutex order;
  return order;
}

AppError errno_error(int code) { return AppError::io(std::error_code{code, std::generic_category()}); }

bool is_settings_member(std::string_view key) {
  return std::find(kFieldNames.begin(), kFieldNames.end(), key) != kFieldNames.end();
}

// Whether a file of the person's reads as Velno's settings, by its whole content: an object
// whose every member is a settings member (a file written by hand, or by this version), or one
// that holds every member this version writes (a newer version's file: every version writes
// the whole record, and a newer one only adds members). Another program's JSON that happens
// to share a name or two ("version", "language", "theme") is neither.
// Either way every settings member in it must hold a value settings can hold: an editor's
// {"theme": "solarized-dark"} or a package's {"version": "1.0.2"} is no settings file.
bool reads_as_settings(std::string_view text) {
  auto value = json::parse(text);
  if (!value || value->type() != json::Value::Type::object || value->keys().empty()) return false;
  if (!parse_settings(*value)) return false;
  const auto& keys = value->keys();
  if (std::all_of(keys.begin(), keys.end(), is_settings_member)) return true;
  return std::all_of(kFieldNames.begin(), kFieldNames.end(),
                     [&](std::string_view field) { return std::find(keys.begin(), keys.end(), field) != keys.end(); });
}

AppError no_settings_there() { return AppError::config("the file it leads to holds no settings"); }

// What a file of the settings' name holds, for reading it and before a save replaces it.
enum class Found : std::uint8_t {
  nothing,
  settings,
  unreadable_settings,  // settings, or a plain file in their place, that cannot be read
  no_settings,          // what a link leads to is something else of the person's
  no_file,              // a folder or a FIFO in the place of a plain file: the rename decides
};

struct Look {
  Found found;
  std::optional<AppError> why;  // unreadable_settings and no_settings
  std::string text{};           // settings: what the file holds now
};

// A plain settings.json is the application's own, so any content there is settings, readable
// or not. What a link leads to is the person's own file: it counts as settings only when it
// reads as them, and anything else is never written over.
Look look_at(const fs::path& place, bool through_link) {
  if (!through_link) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(place, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) return Look{Found::no_file, std::nullopt};
  }
  FileRead file = read_settings_file(place);
  switch (file.outcome) {
    case ReadOutcome::missing: return Look{Found::nothing, std::nullopt};
    case ReadOutcome::unreadable:
      return Look{through_link ? Found::no_settings : Found::unreadable_settings, std::move(file.error)};
    case ReadOutcome::text: break;
  }
  auto parsed = parse_settings(file.text);
  if (through_link && !reads_as_settings(file.text)) {
    return Look{Found::no_settings, no_settings_there()};
  }
  if (!parsed) return Look{Found::unreadable_settings, parsed.error()};
  return Look{Found::settings, std::nullopt, std::move(file.text)};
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

// Moves `place` to "<name>.unreadable-<stamp>" beside it, never over another file; logs where,
// and for a link set aside because of what it leads to, that file (`target`) too.
Result<void> move_aside(const fs::path& place, const AppError& why, const std::optional<fs::path>& target) {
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
      if (target) {
        log::warn(kTarget, "settings link moved aside; what it leads to is no settings file",
                  {log::value("path", file_ops::path_text(aside)), log::value("target", file_ops::path_text(*target)),
                   log::error(why)});
      } else {
        log::warn(kTarget, "unreadable settings file moved aside",
                  {log::value("path", file_ops::path_text(aside)), log::error(why)});
      }
      return {};
    }
    if (errno != EEXIST) return fail(errno_error(errno));
  }
  return fail(errno_error(EEXIST));
}

// A link followed to nothing, or to a loop, is set aside as a refused one; any other failure on
// its way (a folder not there now: a drive not mounted, dotfiles not cloned yet) keeps the
// link for the day its file is back, and fails the save.
bool sets_link_aside(const AppError& error) {
  return error.kind() == ErrorKind::config || error == errno_error(ELOOP) || error == errno_error(EISDIR);
}

std::optional<file_ops::FileIdentity> identity_now(const fs::path& path) {
  file_ops::FileIdentity identity;
  if (file_ops::identity_of(path, identity) != 0) return std::nullopt;
  return identity;
}

// A save the person did not ask for sets nothing of theirs aside.
AppError left_alone(const AppError& why) {
  return AppError::config("settings file left as it is until a setting is changed: " + fmt_app_error(why));
}

// Where a save writes, and what was there when it looked, so that the replace can tell
// whether the link was re-pointed or the file replaced since.
struct SavePlace {
  fs::path target;
  std::optional<file_ops::FileIdentity> found;
  std::optional<std::string> standing{};  // the settings the file holds, which the save changes
  fs::perms mode = fs::perms::owner_read | fs::perms::owner_write;
};

// Sets the link at `file` aside (the file it leads to stays as it is); the save then writes
// a file of its own in the link's place.
Result<SavePlace> set_link_aside(const fs::path& file, const AppError& why, const std::optional<fs::path>& target) {
  if (auto moved = move_aside(file, why, target); !moved) return fail(moved.error());
  return SavePlace{file, identity_now(file)};
}

// What a save the person did not ask for leaves alone whatever it holds: a link (whatever it
// leads to is the person's file, kept elsewhere on purpose) or anything but a plain file.
std::optional<AppError> not_for_unasked_save(const fs::path& file) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(file, ec);
  if (fs::is_symlink(status)) return AppError::config("it is a link, written through only for a change");
  if (fs::exists(status) && !fs::is_regular_file(status)) return AppError::config("it is no regular file");
  return std::nullopt;
}

// Where a chain of links ends by their texts alone, nothing checked: which file a link means,
// whether or not it is there. nullopt when `file` is no link or the chain cannot be read.
std::optional<fs::path> link_destination(const fs::path& file) {
  fs::path at = file;
  constexpr int kMaxLinks = 40;
  for (int links = 0; links <= kMaxLinks; ++links) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec))) {
      if (links == 0) return std::nullopt;
      return fs::absolute(at, ec).lexically_normal();
    }
    fs::path target = fs::read_symlink(at, ec);
    if (ec) return std::nullopt;
    at = target.is_absolute() ? std::move(target) : at.parent_path() / target;
  }
  return std::nullopt;
}

// The file behind the settings link that Velno last read or saved, kept in the settings folder:
// this run's later saves and later starts know it alike.
constexpr std::string_view kReadRecordName = "linked-settings-read";

std::optional<fs::path> recorded_read(const fs::path& dir) {
  auto text = read_regular_file(dir / kReadRecordName, 64 * 1024, "settings link record");
  if (!text || text->empty() || text->back() != '\n') return std::nullopt;
  text->pop_back();
  return file_ops::path_from_text(*text);
}

// Remembers that the file `link` leads to was read or written as settings.
void remember_read_through(const fs::path& dir, const fs::path& link) {
  const auto destination = link_destination(link);
  if (!destination) return;
  if (recorded_read(dir) == destination) return;
  if (auto saved = replace_file_atomically(dir / kReadRecordName, file_ops::path_text(*destination) + "\n"); !saved) {
    log::warn(kTarget, "could not record where the settings link leads", {log::error(saved.error())});
  }
}

bool read_before(const fs::path& dir, const fs::path& destination) { return recorded_read(dir) == destination; }

bool is_listed_mount_point(const fs::path& folder) {
  auto fstab = read_regular_file("/etc/fstab", 1U << 20, "fstab");
  if (!fstab) return false;
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  for (const fs::path& point : fstab_mount_points(*fstab)) {
    if (point == folder.lexically_normal() || (!ec && point == real)) return true;
  }
  return false;
}

// A link whose file is not there now, in an empty folder where Velno found it before or on
// which the system mounts a drive: the drive is away, and the file with it. Writing a new
// file there would be hidden once the drive is back, and setting the link aside would lose it.
bool away_for_now(const fs::path& dir, const fs::path& file) {
  const auto destination = link_destination(file);
  if (!destination) return false;
  std::error_code ec;
  if (fs::symlink_status(*destination, ec).type() != fs::file_type::not_found) return false;
  const fs::path folder = destination->parent_path();
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return false;
  const bool empty = fs::is_empty(folder, ec);
  if (ec || !empty) return false;
  return read_before(dir, *destination) || is_listed_mount_point(folder);
}

Result<SavePlace> prepare_place(const fs::path& dir, const fs::path& file, SaveCause cause) {
  const bool asked = cause == SaveCause::person_change;
  if (!asked) {
    if (auto why = not_for_unasked_save(file)) return fail(left_alone(*why));
  }
  if (away_for_now(dir, file)) return fail(errno_error(ENOENT));
  auto followed = follow_own_link(file);
  if (!followed) {
    if (!sets_link_aside(followed.error())) return fail(followed.error());
    std::error_code ec;
    // The name was a link when it was followed; anything else there now is looked at afresh.
    if (!fs::is_symlink(fs::symlink_status(file, ec))) return fail(errno_error(EAGAIN));
    if (!asked) return fail(left_alone(followed.error()));
    return set_link_aside(file, followed.error(), std::nullopt);
  }
  const fs::path target = *followed;
  const bool through_link = target != file;
  // Taken before the read: a file put there after it differs at the check before the replace.
  const auto before = identity_now(target);
  Look look = look_at(target, through_link);
  switch (look.found) {
    case Found::no_file:
      if (!asked) return fail(left_alone(AppError::config("it is no regular file")));
      return SavePlace{target, before};
    case Found::nothing: return SavePlace{target, before};
    case Found::settings: {
      SavePlace place{target, before, std::move(look.text)};
      // The person's file keeps the mode they gave it.
      std::error_code ec;
      const fs::file_status status = fs::symlink_status(target, ec);
      if (!ec && fs::is_regular_file(status)) place.mode = status.permissions() & fs::perms::all;
      return place;
    }
    case Found::unreadable_settings:
      if (!asked) return fail(left_alone(*look.why));
      if (identity_now(target) != before) return fail(errno_error(EAGAIN));
      if (auto moved = move_aside(target, *look.why, std::nullopt); !moved) return fail(moved.error());
      return SavePlace{target, identity_now(target)};
    case Found::no_settings:
      if (!asked) return fail(left_alone(*look.why));
      return set_link_aside(file, *look.why, target);
  }
  return fail(errno_error(EINVAL));
}

// The file as it stands with `members` of `settings` in place of its own: the other members
// keep their values, and members this version does not know follow the record's, in their
// order. A file that holds no settings object is written whole.
std::string changed_file_text(const Settings& settings, SettingsMembers members,
                              const std::optional<std::string>& standing) {
  if (!standing) return settings_file_text(settings);
  auto value = json::parse(*standing);
  if (!value || value->type() != json::Value::Type::object) return settings_file_text(settings);
  auto held = parse_settings(*value);
  if (!held) return settings_file_text(settings);
  Settings out = *held;
  each_member(out, settings, [&](Field field, auto& mine, const auto& theirs) {
    if (members[field]) mine = theirs;
  });
  std::string text;
  json::Writer w{text, json::Writer::Style::pretty};
  w.begin_object();
  write_members(w, out);
  for (std::size_t i = 0; i < value->keys().size(); ++i) {
    if (!is_settings_member(value->keys()[i])) w.key(value->keys()[i]).value(value->children()[i]);
  }
  w.end_object();
  return text;
}

Result<void> write_settings_file(const Settings& settings, SettingsMembers members, SaveCause cause,
                                 const std::function<void()>& interlude) {
  auto dir = settings_dir();
  if (!dir) return fail(dir.error());
  if (auto created = create_private_dirs(*dir); !created) return fail(created.error());
  const fs::path file = *dir / kFileName;
  // Through a link of the person's own, the file it leads to is saved, in its own folder, and
  // the link stays. What it leads to is looked at again right before the replace: a link
  // re-pointed, or a file put in its place, since the look sends the save back to look anew.
  constexpr int kLooks = 3;
  for (int look = 1;; ++look) {
    auto place = prepare_place(*dir, file, cause);
    if (!place && place.error() == errno_error(EAGAIN) && look < kLooks) continue;
    if (!place) return fail(place.error());
    const std::string bytes = changed_file_text(settings, members, place->standing);
    interlude();
    bool moved_since = false;
    // The file read above must still be the one there: another Velno of the person's (another
    // display) may have saved its own change since, which this save then reads and keeps.
    auto replaced = replace_file_atomically(
        place->target, bytes,
        [&]() -> Result<void> {
          auto again = follow_own_link(file);
          if (again && *again == place->target && identity_now(place->target) == place->found) return {};
          moved_since = true;
          return fail(errno_error(EAGAIN));
        },
        place->mode);
    if (replaced && place->target != file) remember_read_through(*dir, file);
    if (replaced || !moved_since || look == kLooks) return replaced;
  }
}

}  // namespace

Result<void> save_settings(const Settings& settings, SaveCause cause, SettingsMembers members) {
  return save_settings_with(
      settings, cause, [] {}, members);
}

Result<void> save_settings_with(const Settings& settings, SaveCause cause, const std::function<void()>& interlude,
                                SettingsMembers members) {
  const std::lock_guard order{save_order()};
  return write_settings_file(settings, members, cause, interlude);
}

SettingsSave change_and_save_settings(SettingsState& state, const std::function<bool(Settings&)>& change,
                                      SaveCause cause) {
  const std::lock_guard order{save_order()};
  Settings next;
  {
    auto guard = state.lock();
    if (guard.was_poisoned()) return SettingsSave{.poisoned = true, .saved = {}};
    next = *guard;
  }
  const Settings before = next;
  // The change is made on a copy and reaches the record only once it is on disk: a save that
  // failed must not leave readers (and the next start's page) with a value the file lacks.
  // Only savers replace the record, and they take turns here, so the copy is still current.
  if (!change(next)) return SettingsSave{};
  if (auto saved = write_settings_file(next, changed_members(before, next), cause, [] {}); !saved)
    return SettingsSave{.poisoned = false, .saved = saved};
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
      if (auto saved = save_settings(defaults, SaveCause::unasked); !saved) {
        log::warn(kTarget, "failed to write initial settings file", {log::error(saved.error())});
      }
      return defaults;
    }
    case ReadOutcome::unreadable:
      log::warn(kTarget, "settings file unreadable; using defaults", {log::error(*file.error)});
      return default_settings();
    case ReadOutcome::text: break;
  }
  // Another file of the person's, which a save would not write over either.
  if (*place != *dir / kFileName && !reads_as_settings(file.text)) {
    log::warn(kTarget, "settings file unreadable; using defaults", {log::error(no_settings_there())});
    return default_settings();
  }
  auto parsed = parse_settings(file.text);
  if (!parsed) {
    log::warn(kTarget, "settings file unreadable; using defaults", {log::error(parsed.error())});
    return default_settings();
  }
  if (*place != *dir / kFileName) remember_read_through(*dir, *dir / kFileName);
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
  if (*place != *dir / kFileName && !reads_as_settings(file.text)) return default_settings().theme;
  auto parsed = parse_settings(file.text);
  return parsed ? parsed->theme : default_settings().theme;
}

}  // namespace velno
