// Start-up of the single instance: find a running instance and hand the launch over, or take
// the claim in every place and serve it. The parts live in single_instance/.
#include "platform/linux/unix_single_instance.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "log.hpp"
#include "platform/linux/single_instance/claim.hpp"
#include "platform/linux/single_instance/locks.hpp"
#include "platform/linux/single_instance/places.hpp"
#include "platform/linux/single_instance/socket.hpp"
#include "platform/linux/single_instance/support.hpp"
#include "platform/linux/single_instance/watch.hpp"
#include "platform/main_loop.hpp"

namespace velno::platform {

namespace fs = std::filesystem;
using namespace single_instance;

namespace {

// Between knocks at a door of this user's that is bound but not yet listening: no file tells
// when it starts to.
constexpr std::chrono::milliseconds kDoorRetry{20};

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>{value} : std::nullopt;
}

}  // namespace

UnixSingleInstance::Claim::~Claim() {
  if (thread.joinable()) {
    const std::uint64_t stop = 1;
    while (::write(wake.get(), &stop, sizeof(stop)) < 0 && errno == EINTR) {
    }
    thread.join();
  }
  for (auto& place : places) place.drop();
}

UnixSingleInstance::UnixSingleInstance(UnixSingleInstanceOptions options, MainLoop& main_loop)
    : options_{std::move(options)}, main_loop_{main_loop} {}

// The claim's thread reads the names and folders below: it stops before they go.
UnixSingleInstance::~UnixSingleInstance() { claim_.reset(); }

Result<SingleInstance::Outcome> UnixSingleInstance::start(const Launch& self,
                                                          SecondInstanceHandler on_second_instance) {
  if (claim_) return fail(AppError::unexpected("single instance already started"));
  self_ = self;
  handler_ = on_second_instance;
  const std::uint32_t uid = ::geteuid();
  const std::string display = display_key(env_text("DISPLAY"));
  names_.uid = uid;
  names_.stem = options_.app_id + "-" + display;
  names_.socket_name = names_.stem + "-siw.sock";
  names_.door =
      options_.door_stem.empty() ? std::string{} : options_.door_stem + "-" + std::to_string(uid) + "-" + display;
  runtime_parent_.reset();
  if (options_.use_runtime_folder) {
    const auto runtime = env_text("XDG_RUNTIME_DIR");
    auto parent = runtime_folder_for(runtime, uid);
    if (parent) {
      runtime_parent_ = std::move(*parent);
    } else if (runtime && !runtime->empty()) {
      log::warn(kTarget, "the runtime folder is not private to this user; the single-instance claim is not kept there",
                {log::text("reason", fmt_app_error(parent.error()))});
    }
  }
  auto frame = hand_over::encode(self, options_.max_payload_bytes);
  if (!frame) return fail(frame.error());

  // Every place a running instance of this user may hold the claim in, only named.
  std::vector<fs::path> folders;
  for (const auto kind : {PlaceKind::runtime, PlaceKind::own, PlaceKind::shared}) {
    if (auto folder = folder_of(kind, names_, false)) folders.push_back(std::move(*folder));
  }
  // The lock of a claim held somewhere, found in the first place that holds one.
  const auto held_lock = [&]() -> std::optional<FileId> {
    for (const auto& dir : folders) {
      if (auto held = claim_held_in(dir, names_.stem, uid)) return held;
    }
    return std::nullopt;
  };
  // A connection to the running instance: its door first, then a socket in each place.
  std::string reason;
  const auto reach_running = [&]() -> Result<Connection> {
    DoorState door = DoorState::unanswered;
    auto knocked = knock(names_.door, options_.hand_over_timeout, door);
    if (!knocked) return fail(knocked.error());
    if (knocked->fd.valid()) return knocked;
    for (const auto& dir : folders) {
      auto connected = connect_to(dir, names_.socket_name, options_.hand_over_timeout);
      if (!connected) return fail(connected.error());
      if (connected->fd.valid()) return connected;
      if (reason.empty() && claim_held_in(dir, names_.stem, uid)) reason = std::move(connected->reason);
    }
    return Connection{};
  };
  const auto unanswered = [&](std::string why) {
    log::warn(kTarget, "another instance holds the claim but does not answer", {log::text("reason", why)});
    return Outcome::running_beside;
  };

  // A holder that is taking its place right now answers within moments: the launch waits on
  // the places' folders for its socket, or for its lock to be let go, no longer than this.
  const auto give_up_at = SteadyClock::now() + options_.unanswered_wait;
  std::optional<ClaimWait> wait;
  std::unique_ptr<Claim> claim;
  for (;;) {
    auto connection = reach_running();
    if (!connection) return fail(connection.error());
    if (connection->fd.valid()) {
      return hand_over::send(std::move(connection->fd), connection->peer_pid, *frame, options_.hand_over_timeout);
    }
    auto deadline = give_up_at;
    const auto held = held_lock();
    if (!held) {
      claim = std::make_unique<Claim>();
      auto taken = take_claim(*claim);
      if (!taken) return fail(taken.error());
      if (*taken == TakeResult::taken) break;  // this process holds it now
      claim.reset();
      // Another launch took a place meanwhile: it answers once it listens. A door of this user
      // bound but not listening yet has no file to wait on.
      if (*taken == TakeResult::door_not_listening) deadline = std::min(deadline, SteadyClock::now() + kDoorRetry);
    } else if (const auto holder = lock_holder(*held); holder && process_is_stopped(*holder)) {
      log::warn(kTarget, "the running instance is stopped and cannot take this launch",
                {log::value("pid", std::int64_t{*holder})});
      return Outcome::running_beside;
    }
    if (SteadyClock::now() >= give_up_at) return unanswered(reason.empty() ? "no socket serves it" : reason);
    if (!wait) {
      // Watched from now on; what changed before is seen by looking once more at once.
      wait.emplace(folders);
      continue;
    }
    (void)wait->wait_until(deadline);
  }

  claim->wake = UniqueFd{::eventfd(0, EFD_CLOEXEC)};
  if (!claim->wake.valid()) return fail(os_error("eventfd", errno));
  claim->watch = UniqueFd{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
  if (!claim->watch.valid()) {
    log::warn(kTarget, "no folder watch for the single-instance claim; it is looked at now and then",
              {log::text("reason", errno_text(errno))});
  }
  for (auto& place : claim->places) {
    watch_folders(claim->watch.get(), place.watches, {place.lock_path.parent_path(), place.socket_path.parent_path()});
  }
  // What was removed before the watch began is seen here; what is removed after, by the watch.
  keep_places(*claim);

  hand_over::Receiver receiver{claim->wake.get(), main_loop_,
                               std::make_shared<const SecondInstanceHandler>(std::move(on_second_instance)),
                               options_.hand_over_timeout, options_.max_payload_bytes};
  Claim* held = claim.get();
  const auto listeners = [held] {
    std::vector<int> fds;
    if (held->door.valid()) fds.push_back(held->door.get());
    for (const auto& place : held->places) {
      if (place.listener.valid()) fds.push_back(place.listener.get());
    }
    return fds;
  };
  try {
    claim->thread = std::thread{[this, receiver = std::move(receiver), listeners, held] {
      serve_and_watch(receiver, listeners, held->watch.get(), options_.recheck_interval,
                      [this, held] { keep_places(*held); });
    }};
  } catch (const std::system_error& e) {
    return fail(AppError::io_text(std::string{"single-instance listener thread: "} + e.what()));
  }
  for (const auto& place : claim->places) {
    log::debug(kTarget, "single instance claimed", {log::text("socket", place.socket_path.native())});
  }
  claim_ = std::move(claim);
  return Outcome::first;
}

// Takes the claim in every place that can hold it, and the door. Not taken when another
// launch holds it somewhere (it took it since this one looked); an error when no place could.
Result<UnixSingleInstance::TakeResult> UnixSingleInstance::take_claim(Claim& claim) const {
  std::vector<std::string> reasons;
  bool own_taken = false;
  for (const auto kind : {PlaceKind::runtime, PlaceKind::own, PlaceKind::shared}) {
    if (kind == PlaceKind::runtime && !runtime_parent_) continue;
    if (kind == PlaceKind::own && !options_.own_parent) continue;
    // The shared folder holds a claim only where the own one cannot.
    if (kind == PlaceKind::shared && own_taken) continue;
    auto taken = take_place(kind, names_);
    if (!taken) {
      if (kind == PlaceKind::own) {
        log::warn(kTarget, "single-instance folder of the user not usable; using the shared one",
                  {log::text("reason", fmt_app_error(taken.error()))});
      } else {
        log::warn(kTarget, "a single-instance folder is not usable",
                  {log::text("reason", fmt_app_error(taken.error()))});
      }
      reasons.push_back(fmt_app_error(taken.error()));
      continue;
    }
    if (taken->held_by_another) return TakeResult::held_elsewhere;
    own_taken = own_taken || kind == PlaceKind::own;
    claim.places.push_back(std::move(*taken->place));
  }
  if (!names_.door.empty()) {
    auto door = stream_socket();
    if (!door) return fail(door.error());
    if (bind_door(door->get(), names_.door) == 0) {
      claim.door = std::move(*door);
    } else if (errno == EADDRINUSE) {
      DoorState state = DoorState::unanswered;
      (void)knock(names_.door, options_.hand_over_timeout, state);
      if (state == DoorState::ours) return TakeResult::held_elsewhere;  // meet it
      // Anyone may bind the name, listening or not, or leave it unanswered with a full queue:
      // only an instance of this user's is waited for, and whoever else holds it is left to it.
      const auto owner = state == DoorState::another_users ? std::nullopt : door_owner(names_.door);
      if (owner == names_.uid) return TakeResult::door_not_listening;
      log::warn(kTarget, "another user holds the single-instance door; going on without it",
                {log::text("answers", state == DoorState::another_users ? "yes" : "no"),
                 log::text("owner", owner ? std::to_string(*owner) : std::string{"unknown"})});
      reasons.emplace_back("the door is held by another user");
    } else {
      reasons.push_back(errno_text(errno));
    }
  }
  if (claim.places.empty() && !claim.door.valid()) {
    std::string all;
    for (const auto& reason : reasons) all += (all.empty() ? "" : "; ") + reason;
    return fail(AppError::io_text("no place can hold the single-instance claim: " + all));
  }
  return TakeResult::taken;
}

void UnixSingleInstance::release() {
  if (!claim_) return;
  // Stops the listener, removes the sockets while still locked, then unlocks.
  claim_.reset();
  log::debug(kTarget, "single instance released");
}

Result<SingleInstance::Outcome> UnixSingleInstance::reclaim() {
  if (claim_) return Outcome::first;
  if (!self_) return fail(AppError::unexpected("single instance was never started"));
  return start(*self_, handler_);
}

}  // namespace velno::platform
