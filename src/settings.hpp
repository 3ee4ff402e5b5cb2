// The user's settings: the record, its strict reader, its file ("settings.json" in the
// settings folder) and its JSON answer form, and loading it at start-up. The commands that
// read and replace it live in settings_commands.
#pragma once

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/guarded.hpp"
#include "error.hpp"

namespace velno {

namespace json {
class Value;
}

// Declared order is the order of the stored texts; do not reorder.
enum class Theme : std::uint8_t { light, dark, system };

/// "light", "dark" or "system".
std::string_view theme_text(Theme theme);

/// Fields in declared order, which is also the key order of every JSON form.
struct Settings {
  std::uint32_t version = 1;
  std::string hotkey = "Ctrl+Space";
  std::optional<std::string> input_device;  // absent: the system default input
  std::string language = "es";
  bool autostart = false;
  Theme theme = Theme::system;
  bool delete_audio_after_send = false;
  std::optional<std::uint32_t> audio_retention_days;  // absent: never delete
  std::optional<std::string> api_base;                // absent: the service's default base URL
  std::uint32_t last_seen_review_version = 0;
  friend bool operator==(const Settings&, const Settings&) = default;
};

/// The in-memory record, replaced whole; readers copy what they need and let go at once.
using SettingsState = Guarded<Settings>;

Settings default_settings();

/// Reads a settings object: unknown keys are ignored, missing keys take their defaults, a key
/// given twice or a value that does not fit its field makes the whole input unreadable
/// (`Serialization`). The text form is the file's; the value form is a command argument.
Result<Settings> parse_settings(std::string_view text);
Result<Settings> parse_settings(const json::Value& value);

/// The file's bytes: pretty JSON, two-space indent, no line feed after the closing brace.
std::string settings_file_text(const Settings& settings);
/// The compact form the commands answer.
std::string settings_to_json(const Settings& settings);

/// Who a save is for. Only a change the person makes may set aside what stands in the way of
/// their settings; a save they did not ask for (the start-up's, the review note's record)
/// leaves everything as it is and fails instead, and never writes through a link nor over
/// anything but a plain file.
enum class SaveCause : std::uint8_t { person_change, unasked };

/// Which members of the record a save writes, by their place in the record. The file keeps
/// what it holds for the others, and every member this version does not know: another Velno
/// of the person's (another display) or a newer version may have written them.
using SettingsMembers = std::bitset<10>;
SettingsMembers all_settings_members();
/// The members whose values differ between the two records.
SettingsMembers changed_members(const Settings& before, const Settings& after);

/// Writes `members` of `settings` into "settings.json" as it stands (a missing or unreadable
/// file is written whole), atomically through a temporary of its own that takes the mode of
/// the file it replaces, creating the folder. When
/// the name is a link of the person's own (see follow_own_link), the file it leads to is
/// written, in its folder, and the link stays, but only when that file is not there yet or
/// reads as settings by its whole content (an object of settings members only, or one holding
/// every member this version writes, as a newer version's file does); what it leads to is looked at again
/// right before the replace. A link that leads to anything else, or is not followed, is moved
/// aside itself, and unreadable settings are moved aside, to "<name>.unreadable-<UTC time>",
/// never replaced; the log says where. A link whose way is not there now (a folder missing),
/// or whose file is not there in an empty folder where Velno read it before or that is a mount
/// point of the system's (a drive away), stays and the save fails with ENOENT. Runs in turn with
/// change_and_save_settings. Errors: `Config` from settings_dir or for what an unasked save leaves alone, else `Io`.
/// Blocks on the disk; any thread.
Result<void> save_settings(const Settings& settings, SaveCause cause = SaveCause::person_change,
                           SettingsMembers members = all_settings_members());
/// save_settings with `interlude` run between the look at the file and the replace (tests
/// re-point the link there).
Result<void> save_settings_with(const Settings& settings, SaveCause cause, const std::function<void()>& interlude,
                                SettingsMembers members = all_settings_members());

/// The file "settings.json" leads to when it is a link of the person's own into another
/// folder (saves write their temporaries there); nullopt otherwise. Blocks on the disk.
std::optional<std::filesystem::path> linked_settings_file();

/// What change_and_save_settings did.
struct SettingsSave {
  bool poisoned = false;  // the lock's earlier holder failed: nothing changed, nothing saved
  Result<void> saved;     // the save's outcome; success when the change asked for no save
};

/// Changes a copy of the record, saves the members it changed, and only then puts it in memory, as one step among
/// the savers: saves land in the order their changes were made, so none writes a copy older
/// than one already saved, and a failed save leaves the record as it was. `change` answers
/// whether there is anything to save. Blocks on the disk; any thread.
SettingsSave change_and_save_settings(SettingsState& state, const std::function<bool(Settings&)>& change,
                                      SaveCause cause = SaveCause::person_change);

/// Start-up: the file's settings, read through a link of the person's own; defaults when there
/// is no settings folder, the file is unreadable (it is then left as it is until a change the
/// person makes moves it aside) or a link leads to no settings; a missing file is created with
/// the defaults, but not behind a link (the person's first change makes it there).
/// Logs what it did under velno_lib::settings. Main thread.
Settings load_settings();

/// The theme the settings file holds, read before the windows open: the default when the file
/// is missing or unreadable. Logs nothing (load_settings reports the file later). Any thread.
Theme stored_theme();

}  // namespace velno
