#include "platform/linux/single_instance/places.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "log.hpp"
#include "platform/linux/single_instance/claim.hpp"
#include "platform/linux/single_instance/locks.hpp"
#include "platform/linux/single_instance/socket.hpp"
#include "platform/linux/single_instance/support.hpp"
#include "platform/linux/single_instance/watch.hpp"
#include "platform/linux/unix_single_instance.hpp"

namespace velno::platform {

namespace fs = std::filesystem;

namespace single_instance {

Result<fs::path> owned_and_private(const fs::path& dir, std::uint32_t uid) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return fail(os_error("lstat " + dir.native(), errno));
  if (!S_ISDIR(info.st_mode)) return fail(AppError::io_text(dir.native() + " is not a folder (or is a symlink)"));
  if (info.st_uid != uid) return fail(AppError::io_text(dir.native() + " belongs to another user"));
  if ((info.st_mode & 07777) != 0700) return fail(AppError::io_text(dir.native() + " is not of mode 0700"));
  return dir;
}

Result<fs::path> private_dir(const fs::path& dir, std::uint32_t uid) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    if (::chmod(dir.c_str(), 0700) != 0) return fail(os_error("chmod " + dir.native(), errno));  // undo the umask
  } else if (errno != EEXIST) {
    return fail(os_error("mkdir " + dir.native(), errno));
  }
  // Anyone may create names under /tmp: use the folder only if it is really ours and private.
  return owned_and_private(dir, uid);
}

}  // namespace single_instance

Result<fs::path> instance_dir_for(const fs::path& parent, std::string_view app_id, std::uint32_t uid) {
  return single_instance::private_dir(parent / (std::string{app_id} + "-" + std::to_string(uid)), uid);
}

Result<fs::path> runtime_folder_for(const std::optional<std::string>& value, std::uint32_t uid) {
  if (!value || value->empty()) return fail(AppError::io_text("XDG_RUNTIME_DIR is not set"));
  const fs::path dir{*value};
  if (!dir.is_absolute()) return fail(AppError::io_text(dir.native() + " is not an absolute path"));
  return single_instance::owned_and_private(dir, uid);
}

fs::path home_cache_folder(std::uint32_t uid) {
  constexpr std::size_t kPasswdBufferBytes = 16384;
  std::vector<char> buffer(kPasswdBufferBytes);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return {};
  }
  fs::path cache = fs::path{found->pw_dir} / ".cache";
  ::mkdir(cache.c_str(), 0700);  // an existing one is fine; instance_dir_for checks what it makes inside
  return cache;
}

std::string display_key(const std::optional<std::string>& display) {
  constexpr std::size_t kMaxKey = 40;
  if (!display || display->empty()) return "none";
  const std::string& text = *display;
  const auto is_digits = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto safe = [](std::string_view part) {
    std::string out;
    for (const char c : part) {
      const bool plain =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
      out.push_back(plain ? c : '_');
    }
    return out;
  };

  std::string key;
  const std::size_t colon = text.rfind(':');
  const std::string_view rest =
      colon == std::string::npos ? std::string_view{} : std::string_view{text}.substr(colon + 1);
  const std::string_view number = rest.substr(0, rest.find('.'));
  if (colon != std::string::npos && is_digits(number)) {
    // The screen after the dot is one X server's; the local spellings reach the same server.
    const std::string_view host = std::string_view{text}.substr(0, colon);
    const bool local = host.empty() || host == "unix" || host == "localhost";
    key = local ? std::string{number} : safe(host) + "_" + std::string{number};
  } else {
    key = "x";
    key += safe(text);  // appended: GCC 12 at -O3 misreports `"x" + string` (-Wrestrict)
  }
  if (key.size() <= kMaxKey) return key;
  // Too long for a socket name: a stable digest of the whole value (FNV-1a, 64 bits).
  constexpr std::uint64_t kFnvOffset = 14695981039346656037ULL;
  constexpr std::uint64_t kFnvPrime = 1099511628211ULL;
  std::uint64_t hash = kFnvOffset;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string digest = "h";
  for (int shift = 60; shift >= 0; shift -= 4) digest.push_back(kHex[(hash >> shift) & 0xF]);
  return digest;
}

Launch this_launch(std::vector<std::string> args) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return Launch{ec ? std::string{} : cwd.native(), std::move(args)};
}

// ---------------------------------------------------------------------------------------
// The places of a claim: named, taken, and taken again when lost

using namespace single_instance;

namespace {

// A place found emptied again while it is taken back (a cleaner still at work) is looked at
// again at once, this many times, before the next change or look.
constexpr int kRetakeRounds = 3;

}  // namespace

bool UnixSingleInstance::Place::is_intact() const {
  if (!is_held()) return false;
  struct stat locked {};
  if (::fstat(lock.get(), &locked) != 0 || locked.st_nlink == 0) return false;
  if (id_of_path(lock_path) != FileId{locked.st_dev, locked.st_ino}) return false;
  return id_of_path(socket_path) == socket_id;
}

void UnixSingleInstance::Place::drop() {
  if (is_held() && id_of_path(socket_path) == socket_id) ::unlink(socket_path.c_str());
  listener.reset();
  folder.reset();
  lock.reset();
}

// The folder of a place. With `create`, made when missing and checked; without, only named.
Result<fs::path> UnixSingleInstance::folder_of(PlaceKind kind, const Names& names, bool create) const {
  const std::string per_user = options_.app_id + "-" + std::to_string(names.uid);
  switch (kind) {
    case PlaceKind::runtime:
      if (!runtime_parent_) return fail(AppError::io_text("no runtime folder"));
      // The runtime folder is the user's alone: the uid in the name would say nothing.
      if (!create) return *runtime_parent_ / options_.app_id;
      return private_dir(*runtime_parent_ / options_.app_id, names.uid);
    case PlaceKind::own: {
      const fs::path parent = options_.own_parent ? options_.own_parent() : fs::path{};
      if (parent.empty()) return fail(AppError::io_text("no folder of the user's own"));
      if (!create) return parent / per_user;
      return instance_dir_for(parent, options_.app_id, names.uid);
    }
    case PlaceKind::shared:
      if (!create) return options_.parent / per_user;
      return instance_dir_for(options_.parent, options_.app_id, names.uid);
  }
  return fail(AppError::unexpected("unknown place"));
}

// Takes the claim in one place: made when missing, locked, and a socket listening beside the
// lock (or, for the own folder, in the shared one where the own refuses sockets).
Result<UnixSingleInstance::Taken> UnixSingleInstance::take_place(PlaceKind kind, const Names& names) const {
  auto dir = folder_of(kind, names, true);
  if (!dir) return fail(dir.error());
  Place place;
  place.kind = kind;
  place.lock_path = *dir / (names.stem + "-sim.lock");
  auto lock = lock_claim(place.lock_path);
  if (!lock) return fail(lock.error());
  if (lock->held_by_another) return Taken{std::nullopt, true};
  place.lock = std::move(lock->fd);
  const auto lock_id = id_of_fd(place.lock.get());
  if (!lock_id) return fail(os_error("fstat " + place.lock_path.native(), errno));
  place.lock_id = *lock_id;

  Result<fs::path> bound = fail(AppError::io_text("no folder for the hand-over socket"));
  for (int index = 0; !bound && index < 2; ++index) {
    fs::path socket_dir = *dir;
    if (index == 1) {
      if (kind != PlaceKind::own) break;
      auto shared = folder_of(PlaceKind::shared, names, true);
      if (!shared) break;
      log::warn(kTarget, "the hand-over socket cannot be made beside the claim; using the shared folder",
                {log::text("reason", fmt_app_error(bound.error()))});
      socket_dir = *shared;
    }
    auto listener = stream_socket();
    if (!listener) return fail(listener.error());
    place.listener = std::move(*listener);
    bound = bind_and_listen(socket_dir, names.socket_name, place.listener.get());
  }
  if (!bound) return fail(bound.error());
  place.socket_path = *bound;
  const auto socket_id = id_of_path(place.socket_path);
  if (!socket_id) return fail(os_error("lstat " + place.socket_path.native(), errno));
  place.socket_id = *socket_id;
  // A shared lock on the socket's folder keeps systemd-tmpfiles from ageing the socket away
  // under a long-running instance; where it cannot be taken, the claim works all the same.
  place.folder = UniqueFd{::open(bound->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)};
  if (place.folder.valid()) (void)::flock(place.folder.get(), LOCK_SH | LOCK_NB);
  return Taken{std::move(place), false};
}

// Listener thread: every place whose names no longer lead to this process's lock and socket
// (a cleaner emptied the folder, someone replaced the socket) is taken again, so that a later
// launch finds the claim where it looks.
void UnixSingleInstance::keep_places(Claim& claim) const {
  const Names& names = names_;
  for (int round = 0; round < kRetakeRounds; ++round) {
    bool all_intact = true;
    for (auto& place : claim.places) {
      if (place.is_intact()) continue;
      all_intact = false;
      // A place lost for good (its folder no longer ours) is tried at every look, told once.
      const bool was_held = place.is_held();
      if (was_held) {
        log::warn(kTarget, "the single-instance claim was removed from its folder; taking it again",
                  {log::text("lock", place.lock_path.native())});
      }
      unwatch_folders(claim.watch.get(), place.watches);
      place.listener.reset();
      place.folder.reset();
      place.lock.reset();  // before taking it again: a second flock of this process would fail
      auto taken = take_place(place.kind, names);
      if (!taken) {
        if (was_held)
          log::warn(kTarget, "the single-instance claim cannot be taken again",
                    {log::text("lock", place.lock_path.native()), log::error(taken.error())});
        continue;
      }
      if (!taken->place) {
        if (was_held)
          log::warn(kTarget, "another instance took the place of the single-instance claim",
                    {log::text("lock", place.lock_path.native())});
        continue;
      }
      const auto kind = place.kind;
      place = std::move(*taken->place);
      place.kind = kind;
      watch_folders(claim.watch.get(), place.watches, {place.lock_path.parent_path(), place.socket_path.parent_path()});
      log::info(kTarget, "single-instance claim taken again", {log::text("socket", place.socket_path.native())});
    }
    if (all_intact) return;
  }
}

}  // namespace velno::platform
