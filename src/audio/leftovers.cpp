#include "audio/leftovers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "common/paths.hpp"
#include "common/regular_file.hpp"
#include "log.hpp"

namespace velno::audio {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "velno_lib::audio::leftovers";

AppError errno_error(int code) { return AppError::io(std::error_code{code, std::generic_category()}); }

}  // namespace

std::optional<SystemTime> regular_file_time(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto since_epoch = std::chrono::seconds{st.st_mtim.tv_sec} + std::chrono::nanoseconds{st.st_mtim.tv_nsec};
  return SystemTime{std::chrono::duration_cast<SystemTime::duration>(since_epoch)};
}

namespace {

bool is_stale(const fs::path& path, SystemTime now) {
  const auto modified = regular_file_time(path);
  return modified && *modified < now - kLeftoverMinAge;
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

std::size_t remove_stale_temp_files(const fs::path& folder, SystemTime now) {
  std::size_t removed = 0;
  for (const fs::path& path : entries_of(folder)) {
    if (path.extension() != ".tmp" || !is_stale(path, now)) continue;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      log::warn(kTarget, "could not remove a stale temporary file",
                {log::error(errno_error(errno)), log::text("path", path.native())});
      continue;
    }
    ++removed;
  }
  if (removed > 0) {
    log::info(kTarget, "stale temporary files removed",
              {log::value("count", std::uint64_t{removed}), log::text("folder", folder.native())});
  }
  return removed;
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
  OwnedFd fd{::open(wav.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)};
  if (fd.get() < 0) return fail(errno_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(AppError::io_text("not a regular file"));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < kWavHeaderBytes) return false;

  std::array<std::uint8_t, kWavHeaderBytes> header{};
  if (::pread(fd.get(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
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
  if (::pwrite(fd.get(), repaired.data(), repaired.size(), 0) != static_cast<ssize_t>(repaired.size())) {
    return fail(errno_error(errno == 0 ? EIO : errno));
  }
  // A trailing half sample would read as the start of another chunk.
  if (kWavHeaderBytes + data < size && ::ftruncate(fd.get(), static_cast<off_t>(kWavHeaderBytes + data)) != 0) {
    return fail(errno_error(errno));
  }
  if (::fsync(fd.get()) != 0) return fail(errno_error(errno));
  return true;
}

void clean_account_leftovers(SystemTime now) {
  auto base = user_storage_dir();
  if (!base) return;
  const fs::path notes = *base / "notes";
  if (refuse_links_below(*base, notes)) remove_stale_temp_files(notes, now);

  auto root = recordings_dir();
  if (!root) return;
  for (const fs::path& day : entries_of(*root)) {
    std::error_code ec;
    if (!is_day_folder_name(day.filename().native()) || !fs::is_directory(fs::symlink_status(day, ec))) continue;
    remove_stale_temp_files(day, now);
    for (const fs::path& wav : orphaned_wavs(day)) {
      if (!is_stale(wav, now)) continue;  // may be the capture under way
      auto repaired = repair_orphaned_wav(wav);
      if (!repaired) {
        log::warn(kTarget, "could not repair an orphaned capture",
                  {log::error(repaired.error()), log::text("path", wav.native())});
      } else if (*repaired) {
        log::info(kTarget, "orphaned capture given its sizes", {log::text("path", wav.native())});
      }
    }
  }
}

}  // namespace velno::audio
