#include "platform/linux/unix_single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/utf8.hpp"
#include "log.hpp"
#include "platform/main_loop.hpp"

namespace velno::platform {

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "velno_lib";

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_{fd} {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_{std::exchange(other.fd_, -1)} {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// strerror is not thread-safe; the listener thread reports errors too.
std::string errno_text(int err) { return std::generic_category().message(err); }

AppError os_error(std::string_view what, int err) {
  return AppError::io_text(std::string{what} + ": " + errno_text(err));
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFFu));
}

std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return value;
}

// Milliseconds left until `deadline` for poll(), at least 0.
int millis_left(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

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

// Reads exactly `count` bytes; an explanation of what went wrong otherwise.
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

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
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

}  // namespace

// ---------------------------------------------------------------------------------------
// Hand-over frames

namespace hand_over {

Result<std::string> encode(const Launch& launch, std::size_t max_payload) {
  std::string text = launch.working_folder + "|";
  for (std::size_t i = 0; i < launch.args.size(); ++i) {
    if (i > 0) text.push_back('|');
    text += launch.args[i];
  }
  text.push_back('\0');
  if (text.size() > max_payload || text.size() > UINT32_MAX) {
    return fail(AppError::io_text("hand-over message too large: " + std::to_string(text.size()) +
                                  " bytes, the limit is " + std::to_string(max_payload)));
  }
  std::string frame;
  frame.reserve(kHeaderBytes + text.size());
  put_u32(frame, kTag);
  put_u32(frame, static_cast<std::uint32_t>(text.size()));
  frame += text;
  return frame;
}

Header read_header(std::string_view frame) { return Header{get_u32(frame), get_u32(frame.substr(4))}; }

Launch parse_text(std::string_view payload) {
  payload = payload.substr(0, payload.find('\0'));
  std::string text;
  text.reserve(payload.size());
  for (std::size_t i = 0; i < payload.size();) {
    const std::size_t length = utf8::sequence_length(payload, i);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      ++i;
    } else {
      text.append(payload.substr(i, length));
      i += length;
    }
  }
  Launch launch;
  std::size_t start = 0;
  std::size_t bar = text.find('|');
  launch.working_folder = text.substr(0, bar);
  while (bar != std::string::npos) {
    start = bar + 1;
    bar = text.find('|', start);
    launch.args.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
  }
  return launch;
}

Result<std::optional<Launch>> decode(std::string_view frame, std::size_t max_payload) {
  if (frame.size() < kHeaderBytes) return fail(AppError::io_text("hand-over message truncated"));
  const Header header = read_header(frame);
  if (header.length > max_payload) {
    return fail(AppError::io_text("hand-over message too large: " + std::to_string(header.length) +
                                  " bytes, the limit is " + std::to_string(max_payload)));
  }
  const std::string_view payload = frame.substr(kHeaderBytes);
  if (payload.size() < header.length) return fail(AppError::io_text("hand-over message truncated"));
  if (payload.size() > header.length) return fail(AppError::io_text("hand-over message has trailing bytes"));
  if (header.tag != kTag) return std::optional<Launch>{};
  return std::optional<Launch>{parse_text(payload)};
}

}  // namespace hand_over

// ---------------------------------------------------------------------------------------
// Folders

Result<fs::path> instance_dir_for(const fs::path& parent, std::string_view app_id, std::uint32_t uid) {
  fs::path dir = parent / (std::string{app_id} + "-" + std::to_string(uid));
  if (::mkdir(dir.c_str(), 0700) == 0) {
    if (::chmod(dir.c_str(), 0700) != 0) return fail(os_error("chmod " + dir.native(), errno));  // undo the umask
  } else if (errno != EEXIST) {
    return fail(os_error("mkdir " + dir.native(), errno));
  }
  // Anyone may create names under /tmp: use the folder only if it is really ours and private.
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return fail(os_error("lstat " + dir.native(), errno));
  if (!S_ISDIR(info.st_mode)) return fail(AppError::io_text(dir.native() + " is not a folder (or is a symlink)"));
  if (info.st_uid != uid) return fail(AppError::io_text(dir.native() + " belongs to another user"));
  if ((info.st_mode & 07777) != 0700) return fail(AppError::io_text(dir.native() + " is not of mode 0700"));
  return dir;
}

fs::path home_cache_folder(std::uint32_t uid) {
  std::vector<char> buffer(16384);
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
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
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
// The claim and its listener

struct UnixSingleInstance::Claim {
  UniqueFd lock;
  UniqueFd folder;
  UniqueFd listener;
  UniqueFd wake_read;
  UniqueFd wake_write;
  fs::path socket_path;
  std::thread thread;

  ~Claim() {
    if (thread.joinable()) {
      const char stop = 1;
      while (::write(wake_write.get(), &stop, 1) < 0 && errno == EINTR) {
      }
      thread.join();
    }
    // Removed while the lock is still held, so it is never a newer instance's socket.
    if (!socket_path.empty()) ::unlink(socket_path.c_str());
  }
};

namespace {

struct ListenerContext {
  int listener;
  int wake;
  MainLoop& main_loop;
  std::shared_ptr<const SecondInstanceHandler> handler;
  std::chrono::milliseconds timeout;
  std::size_t max_payload;
};

void refuse(std::string_view reason) { log::warn(kTarget, "hand-over refused", {log::text("reason", reason)}); }

void serve(const ListenerContext& context, UniqueFd connection) {
  ucred peer{};
  socklen_t peer_size = sizeof(peer);
  if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0) {
    refuse(std::string{"SO_PEERCRED: "} + errno_text(errno));
    return;
  }
  if (peer.uid != ::geteuid()) {
    log::warn(kTarget, "hand-over refused: the peer belongs to another user",
              {log::value("peer_uid", std::uint64_t{peer.uid})});
    return;
  }

  const auto deadline = SteadyClock::now() + context.timeout;
  auto header_bytes = read_exact(connection.get(), hand_over::kHeaderBytes, deadline, context.wake);
  if (!header_bytes) return refuse(header_bytes.error());
  const auto header = hand_over::read_header(*header_bytes);
  if (header.length > context.max_payload) return refuse("message too large");
  auto payload = read_exact(connection.get(), header.length, deadline, context.wake);
  if (!payload) return refuse(payload.error());

  auto decoded = hand_over::decode(*header_bytes + *payload, context.max_payload);
  if (!decoded) return refuse(fmt_app_error(decoded.error()));
  if (!*decoded) {
    // Another tag: answered, nothing else.
    send_all(connection.get(), std::string_view{&hand_over::kAck, 1});
    return;
  }
  // The sender waits for the acknowledgement until the handler has run on the main thread.
  auto held = std::make_shared<UniqueFd>(std::move(connection));
  context.main_loop.post([handler = context.handler, held, launch = std::move(**decoded)]() mutable {
    (*handler)(std::move(launch));
    send_all(held->get(), std::string_view{&hand_over::kAck, 1});
  });
}

bool is_transient_accept_error(int err) {
  return err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED || err == EPROTO;
}

void listen_for_hand_overs(const ListenerContext& context) {
  ::pthread_setname_np(::pthread_self(), "velno-instance");
  for (;;) {
    pollfd fds[2] = {{context.listener, POLLIN, 0}, {context.wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log::warn(kTarget, "single-instance listener stopped", {log::text("reason", errno_text(errno))});
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int accepted = ::accept4(context.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      const int err = errno;
      if (is_transient_accept_error(err)) continue;
      log::warn(kTarget, "single-instance accept failed", {log::text("reason", errno_text(err))});
      // Out of descriptors or memory: give it a moment instead of spinning, unless stopped.
      pollfd wake{context.wake, POLLIN, 0};
      if (::poll(&wake, 1, 100) > 0) return;
      continue;
    }
    serve(context, UniqueFd{accepted});
  }
}

struct TriedLock {
  UniqueFd fd;  // valid when this process took the claim
  bool held_by_another = false;
};

Result<TriedLock> lock_claim(const fs::path& dir, const std::string& stem) {
  const fs::path path = dir / (stem + "-sim.lock");
  // Close-on-exec everywhere: a handler started by the opener must not inherit the claim.
  UniqueFd fd{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (!fd.valid()) return fail(os_error("open " + path.native(), errno));
  int locked = 0;
  do {
    locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) return TriedLock{std::move(fd), false};
  if (errno == EWOULDBLOCK) return TriedLock{UniqueFd{}, true};
  return fail(os_error("flock " + path.native(), errno));
}

// Whether a claim is held in `dir`, only looked at: nothing is created, and a folder that is
// not ours and private holds no claim we would hand a launch to.
bool claim_held_in(const fs::path& dir, const std::string& stem, std::uint32_t uid) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
      (info.st_mode & 07777) != 0700) {
    return false;
  }
  const fs::path path = dir / (stem + "-sim.lock");
  UniqueFd fd{::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW)};
  if (!fd.valid()) return false;
  int locked = 0;
  do {
    locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  return locked != 0 && errno == EWOULDBLOCK;  // taken for a moment: closing the file lets it go
}

struct Connection {
  UniqueFd fd;         // valid when connected
  std::string reason;  // why not, otherwise
};

// An error only when no socket could be made at all; a socket nobody serves is a reason.
Result<Connection> connect_to(const fs::path& dir, const std::string& name, std::chrono::milliseconds timeout) {
  Connection out;
  auto address = socket_address(dir, name);
  if (!address) {
    out.reason = fmt_app_error(address.error());
    return out;
  }
  UniqueFd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (!fd.valid()) return fail(os_error("socket", errno));
  const auto timeout_ms = timeout.count();
  const timeval send_timeout{static_cast<time_t>(timeout_ms / 1000),
                             static_cast<suseconds_t>((timeout_ms % 1000) * 1000)};
  // Bounds connect as well as send on a Unix socket.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout)) != 0) {
    return fail(os_error("setsockopt SO_SNDTIMEO", errno));
  }
  if (::connect(fd.get(), as_sockaddr(address->address), sizeof(sockaddr_un)) != 0) {
    out.reason = errno_text(errno);
    return out;
  }
  out.fd = std::move(fd);
  return out;
}

// Binds `listener` to `name` in `dir`; the socket's path.
Result<fs::path> bind_in(const fs::path& dir, const std::string& name, int listener) {
  const fs::path path = dir / name;
  // A socket file left by an instance that died; the lock proves nobody serves it now.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error("unlink " + path.native(), errno));
  auto address = socket_address(dir, name);
  if (!address) return fail(address.error());
  if (::bind(listener, as_sockaddr(address->address), sizeof(sockaddr_un)) != 0) {
    return fail(os_error("bind " + path.native(), errno));
  }
  return path;
}

}  // namespace

UnixSingleInstance::UnixSingleInstance(UnixSingleInstanceOptions options, MainLoop& main_loop)
    : options_{std::move(options)}, main_loop_{main_loop} {}

UnixSingleInstance::~UnixSingleInstance() = default;

Result<SingleInstance::Outcome> UnixSingleInstance::start(const Launch& self,
                                                          SecondInstanceHandler on_second_instance) {
  if (claim_) return fail(AppError::unexpected("single instance already started"));
  self_ = self;
  handler_ = on_second_instance;
  const std::uint32_t uid = ::geteuid();
  const char* display = std::getenv("DISPLAY");
  const std::string stem =
      options_.app_id + "-" + display_key(display ? std::optional<std::string>{display} : std::nullopt);
  const std::string socket_name = stem + "-siw.sock";

  std::optional<fs::path> own;
  if (options_.own_parent) {
    if (const fs::path parent = options_.own_parent(); !parent.empty()) {
      auto dir = instance_dir_for(parent, options_.app_id, uid);
      if (dir) {
        own = std::move(*dir);
      } else {
        log::warn(kTarget, "single-instance folder of the user not usable; using the shared one",
                  {log::text("reason", fmt_app_error(dir.error()))});
      }
    }
  }
  // The shared folder is looked at only where the own one cannot do.
  std::optional<Result<fs::path>> shared;
  const auto shared_dir = [&]() -> const Result<fs::path>& {
    if (!shared) shared = instance_dir_for(options_.parent, options_.app_id, uid);
    return *shared;
  };

  // Every launch takes the claim in the own folder, so what /tmp holds never splits it.
  std::optional<fs::path> lock_dir;
  Result<TriedLock> lock = fail(AppError::io_text("no folder for the single-instance claim"));
  if (own) {
    lock = lock_claim(*own, stem);
    if (lock) {
      lock_dir = own;
    } else {
      log::warn(kTarget, "single-instance claim cannot be taken in the user's folder; using the shared one",
                {log::text("reason", fmt_app_error(lock.error()))});
    }
  }
  // A launch that could not use the own folder (a cache folder root-owned or full at the time)
  // holds its claim in the shared one: a launch that can is handed to it there.
  bool held_in_shared = false;
  const fs::path shared_folder = options_.parent / (options_.app_id + "-" + std::to_string(uid));
  if (lock_dir && !lock->held_by_another && claim_held_in(shared_folder, stem, uid)) {
    held_in_shared = true;
    lock = TriedLock{UniqueFd{}, true};
  }
  if (!lock_dir) {
    const auto& dir = shared_dir();
    if (!dir) return fail(dir.error());
    lock = lock_claim(*dir, stem);
    if (!lock) return fail(lock.error());
    lock_dir = *dir;
  }
  // Where the socket may be, in order: beside the claim, then, for a claim in the own folder,
  // the shared folder (a home on a file system that refuses sockets).
  const auto socket_place = [&](int index) -> std::optional<fs::path> {
    if (held_in_shared) {
      if (index == 0) {
        if (const auto& dir = shared_dir()) return *dir;
      }
      return std::nullopt;
    }
    if (index == 0) return lock_dir;
    if (index == 1 && own && *lock_dir == *own) {
      if (const auto& dir = shared_dir()) return *dir;
    }
    return std::nullopt;
  };

  if (lock->held_by_another) {
    // Another instance holds the claim: hand this launch over.
    auto frame = hand_over::encode(self, options_.max_payload_bytes);
    if (!frame) return fail(frame.error());
    UniqueFd connection;
    std::string reason;
    for (int index = 0; !connection.valid(); ++index) {
      const auto dir = socket_place(index);
      if (!dir) break;
      auto connected = connect_to(*dir, socket_name, options_.hand_over_timeout);
      if (!connected) return fail(connected.error());
      if (connected->fd.valid()) {
        connection = std::move(connected->fd);
      } else if (reason.empty()) {
        reason = std::move(connected->reason);
      }
    }
    if (!connection.valid()) {
      log::warn(kTarget, "another instance holds the claim but does not answer; starting beside it",
                {log::text("reason", reason)});
      return Outcome::running_beside;
    }
    if (!send_all(connection.get(), *frame)) {
      log::warn(kTarget, "another instance holds the claim but took no hand-over; starting beside it",
                {log::text("reason", errno_text(errno))});
      return Outcome::running_beside;
    }
    const auto deadline = SteadyClock::now() + options_.hand_over_timeout;
    auto ack = read_exact(connection.get(), 1, deadline, -1);
    if (!ack || (*ack)[0] != hand_over::kAck) {
      // Delivered to the running instance, which holds the claim: a second full instance
      // would only fight it for the shortcut and the tray.
      log::warn(kTarget, "the running instance did not acknowledge the hand-over",
                {log::text("reason", ack ? "unexpected answer" : ack.error())});
    } else {
      log::debug(kTarget, "launch handed over to the running instance");
    }
    return Outcome::handed_over;
  }

  auto claim = std::make_unique<Claim>();
  claim->lock = std::move(lock->fd);
  Result<fs::path> bound = fail(AppError::io_text("no folder for the hand-over socket"));
  for (int index = 0; !bound; ++index) {
    const auto dir = socket_place(index);
    if (!dir) break;
    if (index > 0) {
      log::warn(kTarget, "the hand-over socket cannot be made beside the claim; using the shared folder",
                {log::text("reason", fmt_app_error(bound.error()))});
    }
    claim->listener = UniqueFd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!claim->listener.valid()) return fail(os_error("socket", errno));
    bound = bind_in(*dir, socket_name, claim->listener.get());
  }
  if (!bound) return fail(bound.error());
  claim->socket_path = *bound;
  // A shared lock on the socket's folder keeps systemd-tmpfiles from ageing the socket away
  // under a long-running instance; where it cannot be taken, the claim works all the same.
  claim->folder = UniqueFd{::open(bound->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)};
  if (claim->folder.valid()) (void)::flock(claim->folder.get(), LOCK_SH | LOCK_NB);
  if (::listen(claim->listener.get(), 16) != 0) return fail(os_error("listen", errno));
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return fail(os_error("pipe2", errno));
  claim->wake_read = UniqueFd{wake[0]};
  claim->wake_write = UniqueFd{wake[1]};

  ListenerContext context{claim->listener.get(),
                          claim->wake_read.get(),
                          main_loop_,
                          std::make_shared<const SecondInstanceHandler>(std::move(on_second_instance)),
                          options_.hand_over_timeout,
                          options_.max_payload_bytes};
  try {
    claim->thread = std::thread{[context = std::move(context)] { listen_for_hand_overs(context); }};
  } catch (const std::system_error& e) {
    return fail(AppError::io_text(std::string{"single-instance listener thread: "} + e.what()));
  }
  log::debug(kTarget, "single instance claimed", {log::text("socket", claim->socket_path.native())});
  claim_ = std::move(claim);
  return Outcome::first;
}

void UnixSingleInstance::release() {
  if (!claim_) return;
  // Stops the listener, removes the socket while still locked, then unlocks.
  claim_.reset();
  log::debug(kTarget, "single instance released");
}

Result<SingleInstance::Outcome> UnixSingleInstance::reclaim() {
  if (claim_) return Outcome::first;
  if (!self_) return fail(AppError::unexpected("single instance was never started"));
  return start(*self_, handler_);
}

}  // namespace velno::platform
