// Single instance on Unix: one per user and X display, whatever the launch's environment says
// of its runtime folder, whatever /tmp holds and whatever a cache cleaner removes. An exclusive
// flock on "<id>-<display>-sim.lock" is the claim, and a path-based Unix socket
// "<id>-<display>-siw.sock" beside it receives the hand-over. The claim is held in every place
// that can hold it: the session's private runtime folder, where cleaners do not reach, and a
// private folder "<id>-<uid>" in the user's own cache folder (or, where that one cannot, in
// /tmp), which every launch of the user finds whatever its environment. An abstract socket
// named after the user and the display is a door that needs no folder at all. The running
// instance watches its places and takes a removed or replaced claim again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/single_instance/hand_over.hpp"
#include "platform/single_instance.hpp"

namespace velno::platform {

class MainLoop;

struct UnixSingleInstanceOptions {
  std::string app_id;  // stem of the lock, socket and folder names
  // The user's own folder, asked at every start: it holds the claim, and the socket where it
  // can. Derived from the uid, never from the environment or from what /tmp holds, so every
  // launch of one user meets there. Unset or empty: `parent` holds both.
  std::function<std::filesystem::path()> own_parent{};
  // Holds the claim only when the own folder cannot, and the socket when the own folder
  // refuses one (a file system without sockets). Another user may have made our name there.
  std::filesystem::path parent{"/tmp"};
  // Whether the launch's $XDG_RUNTIME_DIR holds a claim too (in "<id>"), when it is a folder
  // of the user's own with mode 0700.
  bool use_runtime_folder = true;
  // Stem of the abstract socket "<stem>-<uid>-<display>"; empty: no door.
  std::string door_stem{};
  std::chrono::milliseconds hand_over_timeout{3000};  // each side's wait for the other
  // How long a launch waits for a claim that is held but served by no socket: a holder that is
  // taking its place right now answers within moments; a stopped one is told at once.
  std::chrono::milliseconds unanswered_wait{2000};
  // How often the running instance looks at its places besides what the folder watch tells.
  std::chrono::milliseconds recheck_interval{30000};
  std::size_t max_payload_bytes = hand_over::kMaxPayloadBytes;
};

/// start() runs on the main thread before the main loop. A door or a name that another user
/// holds never keeps it from starting: it starts without them. The first instance then accepts
/// hand-overs on a thread of its own: it takes them only from processes of its own user,
/// posts the handler to `main_loop` and acknowledges once the handler has run there. The same
/// thread takes a place of the claim again when it was removed or replaced.
class UnixSingleInstance final : public SingleInstance {
 public:
  UnixSingleInstance(UnixSingleInstanceOptions options, MainLoop& main_loop);
  /// Stops accepting, removes the socket and releases the claim.
  ~UnixSingleInstance() override;
  UnixSingleInstance(const UnixSingleInstance&) = delete;
  UnixSingleInstance& operator=(const UnixSingleInstance&) = delete;

  Result<Outcome> start(const Launch& self, SecondInstanceHandler on_second_instance) override;
  void release() override;
  Result<Outcome> reclaim() override;

 private:
  enum class PlaceKind { runtime, own, shared };
  struct Names {
    std::uint32_t uid = 0;
    std::string stem;         // "<id>-<display>"
    std::string socket_name;  // stem + "-siw.sock"
    std::string door;         // the abstract socket's name without its leading zero byte; empty: none
  };
  struct Claim;
  struct Place;
  struct Taken;
  Result<std::filesystem::path> folder_of(PlaceKind kind, const Names& names, bool create) const;
  Result<Taken> take_place(PlaceKind kind, const Names& names) const;
  enum class TakeResult {
    taken,              // in every place that can hold it
    held_elsewhere,     // another launch of this user took it meanwhile
    door_not_listening  // the door is this user's, bound but not serving yet
  };
  Result<TakeResult> take_claim(Claim& claim) const;
  void keep_places(Claim& claim) const;
  UnixSingleInstanceOptions options_;
  MainLoop& main_loop_;
  std::unique_ptr<Claim> claim_;  // set while this process holds the claim
  // What start() was given, for reclaim().
  std::optional<Launch> self_;
  SecondInstanceHandler handler_;
  // What start() found, for the listener thread's keep_places() and reclaim().
  Names names_;
  std::optional<std::filesystem::path> runtime_parent_;
};

/// Where the lock and the socket live: `parent`/`app_id`-`uid`, created with mode 0700 and
/// used only when it is a real folder (not a symlink) owned by `uid` with mode 0700. `Io`
/// otherwise.
Result<std::filesystem::path> instance_dir_for(const std::filesystem::path& parent, std::string_view app_id,
                                               std::uint32_t uid);

/// The runtime folder from an $XDG_RUNTIME_DIR value, trusted only when it is an absolute path
/// to a real folder (not a symlink) owned by `uid` with mode 0700. `Io` naming why otherwise.
Result<std::filesystem::path> runtime_folder_for(const std::optional<std::string>& value, std::uint32_t uid);

/// The display's part of the claim's names, from a DISPLAY value: one text for every spelling
/// of one display (":0", ":0.0", "unix:0" and "localhost:0" are the same), "none" without a
/// display. Only letters, digits, ".", "_" and "-", and at most 40 of them.
std::string display_key(const std::optional<std::string>& display);

/// The user's own cache folder from the password database (`home`/.cache), created 0700 when
/// missing; empty when the database has no home for `uid`.
std::filesystem::path home_cache_folder(std::uint32_t uid);

/// This process's launch: its working folder ("" when unreadable) and `args`.
Launch this_launch(std::vector<std::string> args);

}  // namespace velno::platform
