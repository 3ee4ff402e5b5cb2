#include "common/atomic_file.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "common/file_ops.hpp"
#include "common/random.hpp"
#include "common/unique_fd.hpp"

namespace velno {

namespace {

namespace fs = std::filesystem;

AppError last_os_error() { return AppError::io(std::error_code{errno, std::generic_category()}); }

// One turn at a time per target path; an entry lives while some save of its path runs or waits.
class SaveTurns {
  struct Entry {
    std::mutex turn;
    int users = 0;
  };

 public:
  class Turn {
   public:
    Turn(SaveTurns& owner, const fs::path& target) : owner_{owner} {
      {
        std::lock_guard lock{owner_.mutex_};
        entry_ = owner_.entries_.try_emplace(target).first;
        ++entry_->second.users;
      }
      entry_->second.turn.lock();
    }
    ~Turn() {
      entry_->second.turn.unlock();
      std::lock_guard lock{owner_.mutex_};
      if (--entry_->second.users == 0) owner_.entries_.erase(entry_);
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    SaveTurns& owner_;
    std::map<fs::path, Entry>::iterator entry_;
  };

 private:
  std::mutex mutex_;
  std::map<fs::path, Entry> entries_;
};

SaveTurns& save_turns() {
  static SaveTurns turns;
  return turns;
}

fs::path turn_key(const fs::path& target) {
  std::error_code ec;
  fs::path absolute = fs::absolute(target, ec);
  return (ec ? target : absolute).lexically_normal();
}

// A name nobody else uses: two saves never share a temporary, and a planted name is never
// written through (the file is created afresh, without following links).
Result<std::pair<fs::path, int>> create_temporary(const fs::path& target) {
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::array<std::uint8_t, 8> random{};
    if (auto filled = fill_random(random); !filled) return fail(filled.error());
    std::string suffix = ".";
    for (const std::uint8_t byte : random) {
      constexpr char kHex[] = "0123456789abcdef";
      suffix.push_back(kHex[byte >> 4]);
      suffix.push_back(kHex[byte & 0xF]);
    }
    suffix += ".tmp";
    fs::path temp = target;
    temp += suffix;
    const int fd = file_ops::open(temp, file_ops::OpenMode::create_new_private);
    if (fd >= 0) return std::pair{std::move(temp), fd};
    if (errno != EEXIST) return fail(last_os_error());
  }
  return fail(AppError::io(std::make_error_code(std::errc::file_exists)));
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long long written = file_ops::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

bool is_temporary_name_of(std::string_view target_name, std::string_view name) {
  constexpr std::size_t kHexDigits = 16;
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() != target_name.size() + 1 + kHexDigits + kSuffix.size()) return false;
  if (!name.starts_with(target_name) || name[target_name.size()] != '.' || !name.ends_with(kSuffix)) return false;
  const std::string_view digits = name.substr(target_name.size() + 1, kHexDigits);
  return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

Result<void> replace_file_atomically(const fs::path& target, std::string_view bytes) {
  return replace_file_atomically(target, bytes, [] { return Result<void>{}; });
}

Result<void> replace_file_atomically(const fs::path& target, std::string_view bytes,
                                     const std::function<Result<void>()>& check) {
  return replace_file_atomically(target, bytes, check, fs::perms::owner_read | fs::perms::owner_write);
}

Result<void> replace_file_atomically(const fs::path& target, std::string_view bytes,
                                     const std::function<Result<void>()>& check, fs::perms mode) {
  const SaveTurns::Turn turn{save_turns(), turn_key(target)};
  auto created = create_temporary(target);
  if (!created) return fail(created.error());
  const fs::path temp = std::move(created->first);
  UniqueFd file{created->second};
  const auto give_up = [&temp](AppError error) {
    const int saved_errno = errno;
    (void)file_ops::remove_file(temp);
    errno = saved_errno;
    return fail(std::move(error));
  };

  if (auto written = write_all(file.get(), bytes); !written) return give_up(written.error());
  // Before the flush, so that the mode reaches the disk with the bytes.
  const fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;
  if ((mode & fs::perms::all) != owner_only && file_ops::set_mode(file.get(), mode) != 0) {
    return give_up(last_os_error());
  }
  // Flush before the rename: otherwise a crash can leave the target renamed but empty.
  if (file_ops::sync(file.get()) != 0) return give_up(last_os_error());
  if (file.close() != 0) return give_up(last_os_error());
  if (auto checked = check(); !checked) return give_up(checked.error());
  if (file_ops::rename_replace(temp, target) != 0) return give_up(last_os_error());
  // The rename is an entry of the folder: until the folder is flushed a power cut can bring
  // the old file back after this save was answered.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path{"."};
  if (file_ops::sync_folder(folder) != 0) return fail(last_os_error());
  return {};
}

}  // namespace velno
