#include "platform/linux/unix_single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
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

namespace {

// `dir` when it is a real folder (not a symlink) owned by `uid` with mode 0700.
Result<fs::path> owned_and_private(const fs::path& dir, std::uint32_t uid) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return fail(os_error("lstat " + dir.native(), errno));
  if (!S_ISDIR(info.st_mode)) return fail(AppError::io_text(dir.native() + " is not a folder (or is a symlink)"));
  if (info.st_uid != uid) return fail(AppError::io_text(dir.native() + " belongs to another user"));
  if ((info.st_mode & 07777) != 0700) return fail(AppError::io_text(dir.native() + " is not of mode 0700"));
  return dir;
}

// `dir`, made with mode 0700 when missing, and used only when it is owned and private.
Result<fs::path> private_dir(const fs::path& dir, std::uint32_t uid) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    if (::chmod(dir.c_str(), 0700) != 0) return fail(os_error("chmod " + dir.native(), errno));  // undo the umask
  } else if (errno != EEXIST) {
    return fail(os_error("mkdir " + dir.native(), errno));
  }
  // Anyone may create names under /tmp: use the folder only if it is really ours and private.
  return owned_and_private(dir, uid);
}

}  // namespace

Result<fs::path> instance_dir_for(const fs::path& parent, std::string_view app_id, std::uint32_t uid) {
  return private_dir(parent / (std::string{app_id} + "-" + std::to_string(uid)), uid);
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

namespace {

// Which file a path or a descriptor is, to tell ours from one put in its place.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

std::optional<FileId> id_of_path(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

}  // namespace

// One place that holds the claim: its lock, and the socket that serves it.
struct UnixSingleInstance::Place {
  PlaceKind kind = PlaceKind::own;
  fs::path lock_path;
  UniqueFd lock;  // not valid while the place is lost and waits to be taken again
  FileId lock_id;
  fs::path socket_path;
  FileId socket_id;
  UniqueFd listener;
  UniqueFd folder;           // shared flock on the socket's folder, against ageing by tmpfiles
  std::vector<int> watches;  // the folder watch's descriptors for this place

  bool is_held() const { return lock.valid(); }

  // Whether the names still lead to this process's lock and socket.
  bool is_intact() const {
    if (!is_held()) return false;
    struct stat locked {};
    if (::fstat(lock.get(), &locked) != 0 || locked.st_nlink == 0) return false;
    if (id_of_path(lock_path) != FileId{locked.st_dev, locked.st_ino}) return false;
    return id_of_path(socket_path) == socket_id;
  }

  // Stops serving; the socket file is removed only while it is still ours.
  void drop() {
    if (is_held() && id_of_path(socket_path) == socket_id) ::unlink(socket_path.c_str());
    listener.reset();
    folder.reset();
    lock.reset();
  }
};

struct UnixSingleInstance::Taken {
  std::optional<Place> place;  // set when this process holds the claim there
  bool held_by_another = false;
};

struct UnixSingleInstance::Claim {
  std::vector<Place> places;
  UniqueFd door;
  UniqueFd watch;  // inotify; not valid where the system refused one
  UniqueFd wake_read;
  UniqueFd wake_write;
  std::thread thread;

  ~Claim() {
    if (thread.joinable()) {
      const char stop = 1;
      while (::write(wake_write.get(), &stop, 1) < 0 && errno == EINTR) {
      }
      thread.join();
    }
    // Removed while the locks are still held, so never a newer instance's socket.
    for (auto& place : places) place.drop();
  }
};

namespace {

struct ListenerContext {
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

// Accepts one connection on `listener` and serves it; false when the listener should stop.
bool accept_one(const ListenerContext& context, int listener) {
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) {
    const int err = errno;
    if (is_transient_accept_error(err)) return true;
    log::warn(kTarget, "single-instance accept failed", {log::text("reason", errno_text(err))});
    // Out of descriptors or memory: give it a moment instead of spinning, unless stopped.
    pollfd wake{context.wake, POLLIN, 0};
    return ::poll(&wake, 1, 100) <= 0;
  }
  serve(context, UniqueFd{accepted});
  return true;
}

// Reads whatever the folder watch has queued; what happened is looked at on the places.
void drain(int watch) {
  alignas(inotify_event) char buffer[4096];
  while (::read(watch, buffer, sizeof(buffer)) > 0) {
  }
}

constexpr std::uint32_t kWatchMask =
    IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct TriedLock {
  UniqueFd fd;  // valid when this process took the claim
  bool held_by_another = false;
};

Result<TriedLock> lock_claim(const fs::path& path) {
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

Result<UniqueFd> stream_socket(std::chrono::milliseconds timeout) {
  UniqueFd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (!fd.valid()) return fail(os_error("socket", errno));
  const auto timeout_ms = timeout.count();
  const timeval send_timeout{static_cast<time_t>(timeout_ms / 1000),
                             static_cast<suseconds_t>((timeout_ms % 1000) * 1000)};
  // Bounds connect as well as send on a Unix socket.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout)) != 0) {
    return fail(os_error("setsockopt SO_SNDTIMEO", errno));
  }
  return fd;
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
  auto fd = stream_socket(timeout);
  if (!fd) return fail(fd.error());
  if (::connect(fd->get(), as_sockaddr(address->address), sizeof(sockaddr_un)) != 0) {
    out.reason = errno_text(errno);
    return out;
  }
  out.fd = std::move(*fd);
  return out;
}

// The abstract address of `name`: no file, nothing a cleaner or a folder's owner can touch.
std::pair<sockaddr_un, socklen_t> door_address(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::min(name.size(), sizeof(address.sun_path) - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length)};
}

// Anyone on the machine may bind an abstract name: only a peer of this user is ours.
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t peer_size = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) == 0 && peer.uid == ::geteuid();
}

enum class DoorState { ours, another_users, none };

// Knocks at the door: a connection to an instance of this user, or why not.
Result<Connection> knock(const std::string& door, std::chrono::milliseconds timeout, DoorState& state) {
  state = DoorState::none;
  Connection out;
  if (door.empty()) return out;
  auto fd = stream_socket(timeout);
  if (!fd) return fail(fd.error());
  const auto [address, length] = door_address(door);
  if (::connect(fd->get(), as_sockaddr(address), length) != 0) {
    out.reason = errno_text(errno);
    return out;
  }
  if (!peer_is_this_user(fd->get())) {
    state = DoorState::another_users;
    out.reason = "the door is held by another user";
    return out;
  }
  state = DoorState::ours;
  out.fd = std::move(*fd);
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

Result<fs::path> runtime_folder_for(const std::optional<std::string>& value, std::uint32_t uid) {
  if (!value || value->empty()) return fail(AppError::io_text("XDG_RUNTIME_DIR is not set"));
  const fs::path dir{*value};
  if (!dir.is_absolute()) return fail(AppError::io_text(dir.native() + " is not an absolute path"));
  return owned_and_private(dir, uid);
}

UnixSingleInstance::UnixSingleInstance(UnixSingleInstanceOptions options, MainLoop& main_loop)
    : options_{std::move(options)}, main_loop_{main_loop} {}

// The claim's thread reads the names and folders below: it stops before they go.
UnixSingleInstance::~UnixSingleInstance() { claim_.reset(); }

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

// Takes the claim in one place: made when missing, locked, and a socket bound and listening
// beside the lock (or, for the own folder, in the shared one where the own refuses sockets).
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
  struct stat locked {};
  if (::fstat(place.lock.get(), &locked) != 0) return fail(os_error("fstat " + place.lock_path.native(), errno));
  place.lock_id = FileId{locked.st_dev, locked.st_ino};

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
    place.listener = UniqueFd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!place.listener.valid()) return fail(os_error("socket", errno));
    bound = bind_in(socket_dir, names.socket_name, place.listener.get());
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
  if (::listen(place.listener.get(), 16) != 0) return fail(os_error("listen", errno));
  return Taken{std::move(place), false};
}

namespace {

void watch_folders(int watch, std::vector<int>& watches, const std::vector<fs::path>& folders) {
  if (watch < 0) return;
  for (const auto& folder : folders) {
    const int added = ::inotify_add_watch(watch, folder.c_str(), kWatchMask);
    if (added >= 0) watches.push_back(added);
  }
}

}  // namespace

// Listener thread: every place whose names no longer lead to this process's lock and socket
// (a cleaner emptied the folder, someone replaced the socket) is taken again, so that a later
// launch finds the claim where it looks.
void UnixSingleInstance::keep_places(Claim& claim) const {
  const Names& names = names_;
  // A folder emptied while it is taken again (a cleaner still at work) is seen on the next round.
  for (int round = 0; round < 3; ++round) {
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
      for (const int added : place.watches) (void)::inotify_rm_watch(claim.watch.get(), added);
      place.watches.clear();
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

namespace {

// Serves every listening socket of the claim until woken; looks at the places whenever the
// folder watch says something changed, and every `recheck` besides.
void listen_for_hand_overs(const ListenerContext& context, const std::function<std::vector<int>()>& listeners,
                           int watch, std::chrono::milliseconds recheck, const std::function<void()>& keep) {
  ::pthread_setname_np(::pthread_self(), "velno-instance");
  auto next_look = SteadyClock::now() + recheck;
  for (;;) {
    std::vector<pollfd> fds{{context.wake, POLLIN, 0}};
    if (watch >= 0) fds.push_back({watch, POLLIN, 0});
    const std::size_t first_listener = fds.size();
    for (const int fd : listeners()) fds.push_back({fd, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), millis_left(next_look));
    if (ready < 0) {
      if (errno == EINTR) continue;
      log::warn(kTarget, "single-instance listener stopped", {log::text("reason", errno_text(errno))});
      return;
    }
    if (fds[0].revents != 0) return;
    bool look = SteadyClock::now() >= next_look;
    if (watch >= 0 && (fds[1].revents & POLLIN) != 0) {
      drain(watch);
      look = true;
    }
    for (std::size_t i = first_listener; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) != 0 && !accept_one(context, fds[i].fd)) return;
    }
    if (look) {
      keep();
      next_look = SteadyClock::now() + recheck;
    }
  }
}

// Sends this launch to the running instance and waits for its answer.
Result<SingleInstance::Outcome> hand_over_on(UniqueFd connection, const std::string& frame,
                                             std::chrono::milliseconds timeout) {
  if (!send_all(connection.get(), frame)) {
    log::warn(kTarget, "another instance holds the claim but took no hand-over",
              {log::text("reason", errno_text(errno))});
    return SingleInstance::Outcome::running_beside;
  }
  const auto deadline = SteadyClock::now() + timeout;
  auto ack = read_exact(connection.get(), 1, deadline, -1);
  if (!ack || (*ack)[0] != hand_over::kAck) {
    // Delivered to the running instance, which holds the claim: a second full instance
    // would only fight it for the shortcut and the tray.
    log::warn(kTarget, "the running instance did not acknowledge the hand-over",
              {log::text("reason", ack ? "unexpected answer" : ack.error())});
  } else {
    log::debug(kTarget, "launch handed over to the running instance");
  }
  return SingleInstance::Outcome::handed_over;
}

}  // namespace

Result<SingleInstance::Outcome> UnixSingleInstance::start(const Launch& self,
                                                          SecondInstanceHandler on_second_instance) {
  if (claim_) return fail(AppError::unexpected("single instance already started"));
  self_ = self;
  handler_ = on_second_instance;
  const std::uint32_t uid = ::geteuid();
  const char* display = std::getenv("DISPLAY");
  names_.uid = uid;
  names_.stem = options_.app_id + "-" + display_key(display ? std::optional<std::string>{display} : std::nullopt);
  names_.socket_name = names_.stem + "-siw.sock";
  names_.door = options_.door_stem.empty()
                    ? std::string{}
                    : options_.door_stem + "-" + std::to_string(uid) + "-" +
                          display_key(display ? std::optional<std::string>{display} : std::nullopt);
  runtime_parent_.reset();
  if (options_.use_runtime_folder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    auto parent = runtime_folder_for(runtime ? std::optional<std::string>{runtime} : std::nullopt, uid);
    if (parent) {
      runtime_parent_ = std::move(*parent);
    } else if (runtime != nullptr && runtime[0] != '\0') {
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
  const auto held_anywhere = [&] {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const fs::path& dir) { return claim_held_in(dir, names_.stem, uid); });
  };
  // A connection to the running instance: its door first, then a socket in each place.
  std::string reason;
  const auto reach_running = [&]() -> Result<UniqueFd> {
    DoorState door = DoorState::none;
    auto knocked = knock(names_.door, options_.hand_over_timeout, door);
    if (!knocked) return fail(knocked.error());
    if (knocked->fd.valid()) return std::move(knocked->fd);
    for (const auto& dir : folders) {
      auto connected = connect_to(dir, names_.socket_name, options_.hand_over_timeout);
      if (!connected) return fail(connected.error());
      if (connected->fd.valid()) return std::move(connected->fd);
      if (reason.empty() && claim_held_in(dir, names_.stem, uid)) reason = std::move(connected->reason);
    }
    return UniqueFd{};
  };

  // A holder that is taking its claim again right now answers within the hand-over timeout.
  const auto give_up_at = SteadyClock::now() + options_.hand_over_timeout;
  std::unique_ptr<Claim> claim;
  for (;;) {
    auto connection = reach_running();
    if (!connection) return fail(connection.error());
    if (connection->valid()) return hand_over_on(std::move(*connection), *frame, options_.hand_over_timeout);
    const bool held = held_anywhere();
    if (!held) {
      claim = std::make_unique<Claim>();
      auto outcome = take_claim(*claim);
      if (!outcome) return fail(outcome.error());
      if (*outcome) break;  // this process holds it now
      claim.reset();        // another launch took it meanwhile: hand over to that one
    }
    if (SteadyClock::now() >= give_up_at) {
      log::warn(kTarget, "another instance holds the claim but does not answer",
                {log::text("reason", reason.empty() ? std::string{"no socket serves it"} : reason)});
      return Outcome::running_beside;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
  }

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return fail(os_error("pipe2", errno));
  claim->wake_read = UniqueFd{wake[0]};
  claim->wake_write = UniqueFd{wake[1]};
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

  ListenerContext context{claim->wake_read.get(), main_loop_,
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
    claim->thread = std::thread{[this, context = std::move(context), listeners, held] {
      listen_for_hand_overs(context, listeners, held->watch.get(), options_.recheck_interval,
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

// Takes the claim in every place that can hold it, and the door. false when another launch
// holds it somewhere (it took it since this one looked); an error when no place could.
Result<bool> UnixSingleInstance::take_claim(Claim& claim) const {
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
    if (taken->held_by_another) return false;
    own_taken = own_taken || kind == PlaceKind::own;
    claim.places.push_back(std::move(*taken->place));
  }
  if (!names_.door.empty()) {
    UniqueFd door{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!door.valid()) return fail(os_error("socket", errno));
    const auto [address, length] = door_address(names_.door);
    if (::bind(door.get(), as_sockaddr(address), length) == 0 && ::listen(door.get(), 16) == 0) {
      claim.door = std::move(door);
    } else if (errno == EADDRINUSE) {
      DoorState state = DoorState::none;
      (void)knock(names_.door, options_.hand_over_timeout, state);
      if (state != DoorState::another_users) return false;  // ours, or about to be: meet it
      log::warn(kTarget, "another user holds the single-instance door; going on without it");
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
  return true;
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
