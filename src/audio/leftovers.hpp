// What a crash or a kill leaves in the data folder: our own temporary files of interrupted
// saves, and capture WAVs without a sidecar whose header still holds zero sizes. Removing and
// repairing them; listing and retention stay in audio/storage and audio/retention.
// Every function blocks on the file system; any thread (the runtime's blocking pool).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/clock.hpp"
#include "error.hpp"

namespace velno::audio {

/// A file of this run younger than this may belong to a save or a capture still under way.
inline constexpr std::chrono::minutes kLeftoverMinAge{2};

/// When this process started (taken as the program starts). Any thread.
SystemTime process_start_time();

/// A file last modified before the instant this answers was left behind: before this process
/// started (none of its saves or captures wrote it then, and a capture under way writes all the
/// time), or kLeftoverMinAge before `now`, whichever is later. So a capture killed just before
/// a restart is a leftover of the restarted run at once.
SystemTime leftover_before(SystemTime now, SystemTime process_start = process_start_time());

/// A regular file's last modification; nullopt for a link, a missing file or anything else.
std::optional<SystemTime> regular_file_time(const std::filesystem::path& path);

/// Removes the regular files named "*.tmp" directly in `folder` left behind by the rule of
/// leftover_before (interrupted atomic replaces: settings, sidecars, notes); a missing folder
/// is nothing to do. Failures are logged. Answers how many were removed.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder, SystemTime now,
                                    SystemTime process_start = process_start_time());

/// Removes the regular files beside `file` that are its own atomic-save temporaries
/// ("<file name>.<16 hex>.tmp", see is_temporary_name_of) left behind by the rule of
/// leftover_before, and nothing else of that folder (a folder of the person's, which a link to
/// the settings leads to). Failures are logged. Answers how many were removed.
std::size_t remove_stale_temporaries_of(const std::filesystem::path& file, SystemTime now,
                                        SystemTime process_start = process_start_time());

/// The "<name>.wav" regular files of `day_folder` that have no "<name>.json" beside them, in
/// name order; links and other special files are never listed.
std::vector<std::filesystem::path> orphaned_wavs(const std::filesystem::path& day_folder);

/// Gives an orphaned capture WAV (our writer's 44-byte header) the RIFF and data sizes its
/// length implies, so that it reads as a WAV again; its file time (when the capture last wrote)
/// stays as it was. true when the header was rewritten; false when it was right already or is
/// not our writer's. `Io` on a failed read or write.
Result<bool> repair_orphaned_wav(const std::filesystem::path& wav);

/// The whole clean-up of the active account's folder: stale temporaries of the notes and of
/// every day folder, and the repair of orphaned captures left behind by the rule of
/// leftover_before. Logs what it did; a missing account or folder is nothing to do.
void clean_account_leftovers(SystemTime now, SystemTime process_start = process_start_time());

}  // namespace velno::audio
