// Recordings store: the per-day folders of the active account, the JSON sidecar format with
// its strict reader and exact writer, listing, lookup and deletion, and the work of the
// recording list and delete commands. The folders are the store: nothing is cached.
// Every function blocks on the file system; any thread may call it (commands do so on the
// runtime's blocking pool).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/types.hpp"
#include "error.hpp"

namespace velno::audio {

/// "recordings" in the active account's folder; the `Config` error of user_storage_dir
/// when no account is active.
Result<std::filesystem::path> recordings_dir();

/// Exactly "DDDD-DD-DD" (ASCII digits, "-" at the fifth and eighth places); the date itself
/// is not checked. Day folders and the `date` argument of the list command must have it.
bool is_day_folder_name(std::string_view name);
/// ASCII letters, digits and "-" only, and not empty: a uuid that may be joined to a path.
bool is_plain_uuid(std::string_view uuid);

/// `wav_path` with its extension replaced by "json".
std::filesystem::path sidecar_path_for(const std::filesystem::path& wav_path);

/// The record's `wav_path` when it names "<recordings_dir>/<day folder>/<name>.wav" exactly
/// (no "." or ".." parts, no NUL); else `Config`. A sidecar lies in a user-writable folder,
/// so every operation that deletes, rewrites or uploads a file named by a record read from
/// disk takes its paths from here, the sidecar's as sidecar_path_for(result).
Result<std::filesystem::path> checked_wav_path(const RecordingMetadata& record);
/// checked_wav_path against a recordings folder resolved earlier (a task that must keep to the
/// account it began with).
Result<std::filesystem::path> checked_wav_path_in(const std::filesystem::path& recordings_root,
                                                  const RecordingMetadata& record);

/// Reads one sidecar's bytes strictly; failures are `Serialization` errors naming key, type,
/// line and column, never a string value.
Result<RecordingMetadata> parse_recording_metadata(std::string_view bytes);
/// The sidecar file text: pretty JSON, keys in order, no line break after the last "}".
std::string sidecar_text(const RecordingMetadata& record);
/// A compact JSON array of the records, as the list commands answer it.
std::string serialize_recording_metadata(const std::vector<RecordingMetadata>& records);

/// Day-folder names, newest first; a missing store is an empty list.
Result<std::vector<std::string>> list_recording_days();
/// The parsed sidecars of one day folder in file-name order; a missing folder, or a day that
/// is not of the day-folder form, is an empty list. A sidecar that does not parse is skipped
/// with a warning; one that cannot be read fails the whole listing (`Io`).
Result<std::vector<RecordingMetadata>> list_day_recordings(std::string_view day);
/// Writes the sidecar beside `wav_path` with replace_file_atomically, so a reader or a crash
/// never sees half a file and two writes of one recording run one at a time. `Io` on failure.
Result<void> write_sidecar(const std::filesystem::path& wav_path, const RecordingMetadata& record);
/// The sidecar "<uuid>.json" of the first folder under the store (by name) that holds it.
/// A uuid that is not plain is never joined to a path and is simply not found (`Config`).
Result<RecordingMetadata> find_recording(std::string_view uuid);
/// find_recording under a recordings folder resolved earlier.
Result<RecordingMetadata> find_recording_in(const std::filesystem::path& recordings_root, std::string_view uuid);
/// Deletes a file; one already gone counts as deleted. `Io` on any other failure.
Result<void> remove_file_if_exists(const std::filesystem::path& path);
/// Stable sort by `captured_at` text, descending byte order; the texts are not parsed.
void sort_recordings_newest_first(std::vector<RecordingMetadata>& records);

// The work of the recording commands; each answers the command's JSON text.

/// ["YYYY-MM-DD", ...] newest first.
Result<std::string> list_recording_dates_blocking();
/// The day's records newest first; a `date` not of the day-folder form answers [] once the
/// store's root resolves, without reading any folder.
Result<std::string> list_recordings_for_date_blocking(std::string_view date);
/// As list_recordings_for_date_blocking for the local date of `now` in the start-up offset.
Result<std::string> list_recordings_today_blocking(SystemTime now);
/// Deletes the recording's WAV, then its sidecar, and answers "null". A record whose
/// `wav_path` fails checked_wav_path is refused with `Config` and nothing is deleted.
Result<std::string> delete_recording_blocking(std::string_view uuid);

}  // namespace velno::audio
