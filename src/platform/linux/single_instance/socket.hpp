// The claim's sockets: a path socket beside each lock, and the abstract "door" named after the
// user and the display, which needs no folder. Connecting, binding, and who is at the other end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/unique_fd.hpp"
#include "error.hpp"
#include "platform/linux/single_instance/support.hpp"

namespace velno::platform::single_instance {

// Connections a listening socket holds before it accepts them: a few launches at once.
inline constexpr int kListenBacklog = 16;

/// Writes all of `bytes` (bounded by the socket's send time-out); false on a failure, errno set.
bool send_all(int fd, std::string_view bytes);
/// Reads exactly `count` bytes before `deadline`; an explanation of what went wrong otherwise,
/// "timed out" also when `wake_fd` (-1: none) becomes readable first.
tl::expected<std::string, std::string> read_exact(int fd, std::size_t count, SteadyClock::time_point deadline,
                                                  int wake_fd);

struct Peer {
  std::uint32_t uid = 0;
  int pid = 0;  // of the process that listens, for a connecting end
};
/// Who is at the other end of a connected Unix socket; nullopt with errno set.
std::optional<Peer> peer_of(int fd);

struct Connection {
  UniqueFd fd;         // valid when connected
  int peer_pid = 0;    // the process that serves it, when connected
  std::string reason;  // why not, otherwise
};

/// A new Unix stream socket, close-on-exec.
Result<UniqueFd> stream_socket();

/// Connects to the socket `name` in `dir` without waiting on a full queue. An error only when
/// no socket could be made at all; a socket nobody serves is a reason.
Result<Connection> connect_to(const std::filesystem::path& dir, const std::string& name,
                              std::chrono::milliseconds timeout);

/// Binds `listener` to `name` in `dir` and listens; the socket's path. The name appears only
/// once the socket listens, so whoever finds it can connect, and a stale socket left there by
/// an instance that died (the lock proves nobody serves it) is replaced.
Result<std::filesystem::path> bind_and_listen(const std::filesystem::path& dir, const std::string& name, int listener);

enum class DoorState {
  ours,           // connected to a process of this user
  another_users,  // connected, but another user listens there
  unanswered      // nobody listens, or nobody takes connections: the name may still be bound
};

/// Knocks at the door `name` (empty: no door) without waiting on a full queue: a connection
/// to an instance of this user, or why not.
Result<Connection> knock(const std::string& name, std::chrono::milliseconds timeout, DoorState& state);

/// Binds `listener` to the door `name` and listens: 0, or -1 with errno set (EADDRINUSE: the
/// name is bound already, by whoever).
int bind_door(int listener, const std::string& name);

/// The user whose socket is bound to the door `name`, listening or not, as the kernel's socket
/// table tells; nullopt when nobody holds it or the table cannot be read.
std::optional<std::uint32_t> door_owner(const std::string& name);

}  // namespace velno::platform::single_instance
