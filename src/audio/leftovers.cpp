#include "audio/leftovers.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "audio/storage.hpp"
#include "audio/streaming.hpp"
#include "common/atomic_file.hpp"
#include "common/file_ops.hpp"
#include "common/paths.hpp"
#include "common/regular_file.hpp"
#include "log.hpp"

namespace velno::audio {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "velno_lib::audio::leftovers";

AppError errno_error(int code) { return AppError::io(std::error_code{code, std::generic_category()}); }

}  // namespace

namespace {

// Initialised with the program's static data, before main runs.
const SystemTime g_process_start{std::chrono::system_clock::now()};

}  // namespace

SystemTime process_start_time() { return g_process_start; }

SystemTime leftover_before(SystemTime now, SystemTime process_start) {
  return std::max<SystemTime>(now - kLeftoverMinAge, process_start);
}

std::optional<SystemTime> regular_file_time(const fs::path& path) { return regular_file_modified(path); }

namespace {

bool is_stale(const fs::path& path, SystemTime before) {
  const auto modified = regular_file_time(path);
  return modified && *modified < before;
}

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::directory_iterator it{folder, ec}; !ec && it != fs::directory_iterator{}; it.increment(ec)) {
    paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

namespace {

// Removes the regular files of `folder` whose name `ours` accepts and that were left behind
// before `before`; failures are logged.
template <class Ours>
std::size_t remove_stale_of(const fs::path& folder, SystemTime before, Ours ours) {
  std::size_t removed = 0;
  for (const fs::path& path : entries_of(folder)) {
    if (!ours(path) || !is_stale(path, before)) continue;
    if (file_ops::remove_file(path) != 0 && errno != ENOENT) {
      log::warn(kTarget, "could not remove a stale temporary file",
                {log::error(errno_error(errno)), log::text("path", file_ops::path_text(path))});
      continue;
    }
    ++removed;
  }
  if (removed > 0) {
    log::info(kTarget, "stale temporary files removed",
              {log::value("count", std::uint64_t{removed}), log::text("folder", file_ops::path_text(folder))});
  }
  return removed;
}

}  // namespace

std::size_t remove_stale_temp_files(const fs::path& folder, SystemTime now, SystemTime process_start) {
  return remove_stale_of(folder, leftover_before(now, process_start),
                         [](const fs::path& path) { return path.extension() == ".tmp"; });
}

std::size_t remove_stale_temporaries_of(const fs::path& file, SystemTime now, SystemTime process_start) {
  const std::string name = file_ops::path_text(file.filename());
  return remove_stale_of(file.parent_path(), leftover_before(now, process_start), [&name](const fs::path& path) {
    return is_temporary_name_of(name, file_ops::path_text(path.filename()));
  });
}

std::vector<fs::path> orphaned_wavs(const fs::path& day_folder) {
  std::vector<fs::path> orphans;
  for (const fs::path& path : entries_of(day_folder)) {
    if (path.extension() != ".wav" || !regular_file_time(path)) continue;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(sidecar_path_for(path), ec))) continue;
    orphans.push_back(path);
  }
  return orphans;
}

Result<bool> repair_orphaned_wav(const fs::path& wav) {
  auto fd = open_regular_file_for_update(wav);
  if (!fd) return fail(fd.error());
  const long long size_on_disk = open_file_size(fd->get());
  if (size_on_disk < 0) return fail(errno_error(errno));
  const auto size = static_cast<std::uint64_t>(size_on_disk);
  if (size < kWavHeaderBytes) return false;

  std::array<std::uint8_t, kWavHeaderBytes> header{};
  if (file_ops::read_at(fd->get(), header.data(), header.size(), 0) != static_cast<long long>(header.size())) {
    return fail(errno_error(errno == 0 ? EIO : errno));
  }
  // Only our capture writer's header is touched: the same bytes but for the two sizes.
  const auto ours = wav_header_16k_mono(std::nullopt);
  const auto same_except_sizes = [&] {
    for (std::size_t i = 0; i < kWavHeaderBytes; ++i) {
      const bool size_byte = (i >= 4 && i < 8) || i >= 40;
      if (!size_byte && header[i] != ours[i]) return false;
    }
    return true;
  };
  if (!same_except_sizes()) return false;

  // Whole 16-bit samples only, within what a WAV's 32-bit sizes can say.
  std::uint64_t data = (size - kWavHeaderBytes) & ~std::uint64_t{1};
  data = std::min<std::uint64_t>(data, (std::numeric_limits<std::uint32_t>::max() - 36U) & ~std::uint32_t{1});
  const auto repaired = wav_header_16k_mono(static_cast<std::uint32_t>(data));
  if (std::equal(repaired.begin(), repaired.end(), header.begin())) return false;
  // The file time says when the capture last wrote, the retention sweep's measure of a WAV
  // without sidecar: the repair keeps it, or the audio would look new again.
  std::error_code time_error;
  const auto last_written = fs::last_write_time(wav, time_error);
  if (file_ops::write_at(fd->get(), repaired.data(), repaired.size(), 0) != static_cast<long long>(repaired.size())) {
    return fail(errno_error(errno == 0 ? EIO : errno));
  }
  // A trailing half sample would read as the start of another chunk.
  if (kWavHeaderBytes + data < size && file_ops::truncate(fd->get(), kWavHeaderBytes + data) != 0) {
    return fail(errno_error(errno));
  }
  if (file_ops::sync(fd->get()) != 0) return fail(errno_error(errno));
  if (!time_error) fs::last_write_time(wav, last_written, time_error);
  if (time_error) {
    log::warn(kTarget, "could not keep the file time of a repaired capture",
              {log::text("error", time_error.message()), log::text("path", file_ops::path_text(wav))});
  }
  return true;
}

void clean_account_leftovers(SystemTime now, SystemTime process_start) {
  auto base = user_storage_dir();
  if (!base) return;
  const SystemTime before = leftover_before(now, process_start);
  const fs::path notes = *base / "notes";
  if (refuse_links_below(*base, notes)) remove_stale_temp_files(notes, now, process_start);

  auto root = recordings_dir();
  if (!root) return;
  for (const fs::path& day : entries_of(*root)) {
    std::error_code ec;
    if (!is_day_folder_name(file_ops::path_text(day.filename())) || !fs::is_directory(fs::symlink_status(day, ec)))
      continue;
    remove_stale_temp_files(day, now, process_start);
    for (const fs::path& wav : orphaned_wavs(day)) {
      if (!is_stale(wav, before)) continue;  // may be the capture under way
      auto repaired = repair_orphaned_wav(wav);
      if (!repaired) {
        log::warn(kTarget, "could not repair an orphaned capture",
                  {log::error(repaired.error()), log::text("path", file_ops::path_text(wav))});
      } else if (*repaired) {
        log::info(kTarget, "orphaned capture given its sizes", {log::text("path", file_ops::path_text(wav))});
      }
    }
  }
}

}  // namespace velno::audio
