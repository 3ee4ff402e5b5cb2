#include "platform/linux/single_instance/socket.hpp"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace velno::platform::single_instance {

namespace {

namespace fs = std::filesystem;

// Waits until `fd` is readable (true), or the deadline passes or `wake_fd` fires (false).
bool wait_readable(int fd, SteadyClock::time_point deadline, int wake_fd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(fds, wake_fd >= 0 ? 2 : 1, millis_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if (wake_fd >= 0 && fds[1].revents != 0) return false;
    return true;
  }
}

// A socket's address, and the folder handle it may go through. A path too long for sun_path
// (a long home) is reached through /proc/self/fd, which stays short whatever the folder.
struct SocketAddress {
  sockaddr_un address{};
  UniqueFd folder;  // held while the address is used
};

Result<SocketAddress> socket_address(const fs::path& folder, const std::string& name) {
  SocketAddress out;
  out.address.sun_family = AF_UNIX;
  std::string text = (folder / name).native();
  if (text.size() >= sizeof(out.address.sun_path)) {
    out.folder = UniqueFd{::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)};
    if (!out.folder.valid()) return fail(os_error("open " + folder.native(), errno));
    text = "/proc/self/fd/" + std::to_string(out.folder.get());
    text += "/";
    text += name;
    if (text.size() >= sizeof(out.address.sun_path)) {
      return fail(AppError::io_text("single-instance socket name is too long: " + name));
    }
  }
  std::memcpy(out.address.sun_path, text.c_str(), text.size() + 1);
  return out;
}

const sockaddr* as_sockaddr(const sockaddr_un& address) {
  // The socket API takes the generic address type; sockaddr_un is one of its layouts.
  return reinterpret_cast<const sockaddr*>(&address);
}

// The abstract address of `name`: no file, nothing a cleaner or a folder's owner can touch.
std::pair<sockaddr_un, socklen_t> door_address(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::min(name.size(), sizeof(address.sun_path) - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length)};
}

// Connects without waiting: a Unix socket connects at once or refuses (EAGAIN: its queue is
// full, as when the instance is stopped). Once connected, sends block again, bounded by
// `timeout`, which a stopped peer with a full buffer would otherwise make endless.
Result<Connection> connect_now(const sockaddr_un& address, socklen_t length, std::chrono::milliseconds timeout) {
  Connection out;
  UniqueFd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (!fd.valid()) return fail(os_error("socket", errno));
  if (::connect(fd.get(), as_sockaddr(address), length) != 0) {
    out.reason = errno_text(errno);
    return out;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(os_error("fcntl", errno));
  const auto timeout_ms = timeout.count();
  const timeval send_timeout{static_cast<time_t>(timeout_ms / 1000),
                             static_cast<suseconds_t>((timeout_ms % 1000) * 1000)};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout)) != 0) {
    return fail(os_error("setsockopt SO_SNDTIMEO", errno));
  }
  if (const auto peer = peer_of(fd.get())) out.peer_pid = peer->pid;
  out.fd = std::move(fd);
  return out;
}

}  // namespace

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

tl::expected<std::string, std::string> read_exact(int fd, std::size_t count, SteadyClock::time_point deadline,
                                                  int wake_fd) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    if (!wait_readable(fd, deadline, wake_fd)) return tl::unexpected{std::string{"timed out"}};
    const ssize_t n = ::recv(fd, bytes.data() + got, count - got, MSG_DONTWAIT);
    if (n == 0) return tl::unexpected{std::string{"truncated message"}};
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return tl::unexpected{std::string{"recv: "} + errno_text(errno)};
    }
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::optional<Peer> peer_of(int fd) {
  ucred peer{};
  socklen_t peer_size = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0) return std::nullopt;
  return Peer{peer.uid, peer.pid};
}

Result<UniqueFd> stream_socket() {
  UniqueFd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (!fd.valid()) return fail(os_error("socket", errno));
  return fd;
}

Result<Connection> connect_to(const fs::path& dir, const std::string& name, std::chrono::milliseconds timeout) {
  auto address = socket_address(dir, name);
  if (!address) return Connection{UniqueFd{}, 0, fmt_app_error(address.error())};
  return connect_now(address->address, sizeof(sockaddr_un), timeout);
}

Result<fs::path> bind_and_listen(const fs::path& dir, const std::string& name, int listener) {
  const fs::path path = dir / name;
  // Bound and listening under a name of its own first, then renamed into place in one step.
  const std::string fresh = name + "." + std::to_string(::getpid()) + ".new";
  const fs::path fresh_path = dir / fresh;
  if (::unlink(fresh_path.c_str()) != 0 && errno != ENOENT) {
    return fail(os_error("unlink " + fresh_path.native(), errno));
  }
  auto address = socket_address(dir, fresh);
  if (!address) return fail(address.error());
  if (::bind(listener, as_sockaddr(address->address), sizeof(sockaddr_un)) != 0) {
    return fail(os_error("bind " + path.native(), errno));
  }
  const auto give_up = [&](std::string_view what) {
    const int err = errno;
    ::unlink(fresh_path.c_str());
    return fail(os_error(std::string{what} + " " + path.native(), err));
  };
  if (::listen(listener, kListenBacklog) != 0) return give_up("listen");
  if (::rename(fresh_path.c_str(), path.c_str()) != 0) return give_up("rename");
  return path;
}

Result<Connection> knock(const std::string& name, std::chrono::milliseconds timeout, DoorState& state) {
  state = DoorState::unanswered;
  if (name.empty()) return Connection{};
  const auto [address, length] = door_address(name);
  auto connected = connect_now(address, length, timeout);
  if (!connected || !connected->fd.valid()) return connected;
  // Anyone on the machine may bind an abstract name: only a peer of this user is ours.
  const auto peer = peer_of(connected->fd.get());
  if (!peer || peer->uid != ::geteuid()) {
    state = DoorState::another_users;
    return Connection{UniqueFd{}, 0, "the door is held by another user"};
  }
  state = DoorState::ours;
  return connected;
}

int bind_door(int listener, const std::string& name) {
  const auto [address, length] = door_address(name);
  if (::bind(listener, as_sockaddr(address), length) != 0) return -1;
  return ::listen(listener, kListenBacklog);
}

std::optional<std::uint32_t> door_owner(const std::string& name) {
  UniqueFd diag{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (!diag.valid()) return std::nullopt;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } ask{};
  ask.header.nlmsg_len = sizeof(ask);
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_UNIX;
  // A bound name is held by a socket that listens or one that was only bound; the connections
  // a listener accepted carry its name too, but not its owner.
  ask.request.udiag_states = (1u << TCP_LISTEN) | (1u << TCP_CLOSE);
  ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &ask, sizeof(ask), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) < 0) {
    return std::nullopt;
  }
  const std::string wanted = std::string(1, '\0') + name;
  std::optional<std::uint32_t> owner;
  constexpr std::size_t kAnswerBytes = 32 * 1024;
  alignas(nlmsghdr) static thread_local char buffer[kAnswerBytes];
  // Netlink's own macros cast in the old style: its records are read by hand, each aligned to 4.
  const auto align = [](std::size_t size) { return (size + 3) & ~std::size_t{3}; };
  for (;;) {
    const ssize_t got = ::recv(diag.get(), buffer, sizeof(buffer), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    const auto size = static_cast<std::size_t>(got);
    for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= size;) {
      nlmsghdr header{};
      std::memcpy(&header, buffer + offset, sizeof(header));
      if (header.nlmsg_len < sizeof(nlmsghdr) || offset + header.nlmsg_len > size) break;
      if (header.nlmsg_type == NLMSG_DONE) return owner;
      if (header.nlmsg_type == NLMSG_ERROR) return std::nullopt;
      const std::size_t end = offset + header.nlmsg_len;
      bool named = false;
      std::optional<std::uint32_t> uid;
      for (std::size_t at = offset + align(sizeof(nlmsghdr)) + align(sizeof(unix_diag_msg));
           at + sizeof(rtattr) <= end;) {
        rtattr attribute{};
        std::memcpy(&attribute, buffer + at, sizeof(attribute));
        if (attribute.rta_len < sizeof(rtattr) || at + attribute.rta_len > end) break;
        const char* data = buffer + at + align(sizeof(rtattr));
        const std::size_t length = attribute.rta_len - align(sizeof(rtattr));
        if (attribute.rta_type == UNIX_DIAG_NAME) {
          named = std::string_view{data, length} == wanted;
        } else if (attribute.rta_type == UNIX_DIAG_UID && length >= sizeof(std::uint32_t)) {
          std::uint32_t value = 0;
          std::memcpy(&value, data, sizeof(value));
          uid = value;
        }
        at += align(attribute.rta_len);
      }
      if (named && uid) owner = uid;
      offset += align(header.nlmsg_len);
    }
  }
}

}  // namespace velno::platform::single_instance
