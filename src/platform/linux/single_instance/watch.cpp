#include "platform/linux/single_instance/watch.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "log.hpp"

namespace velno::platform::single_instance {

namespace {

namespace fs = std::filesystem;

// What a cleaner or another program does to a place: its files or the folder go or are replaced.
constexpr std::uint32_t kPlaceChanges =
    IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// What a launch waits for: a socket renamed into place, a lock let go at its holder's close
// (probes open it read-only), or the place going.
constexpr std::uint32_t kHolderChanges = kPlaceChanges | IN_CREATE | IN_CLOSE_WRITE;
// After an accept that failed for want of descriptors or memory, before the next.
constexpr int kAcceptBackoffMs = 100;
constexpr std::size_t kEventBufferBytes = 4096;

// Reads whatever the folder watch has queued; what happened is looked at on the places.
void drain(int watch) {
  alignas(inotify_event) char buffer[kEventBufferBytes];
  while (::read(watch, buffer, sizeof(buffer)) > 0) {
  }
}

bool is_transient_accept_error(int err) {
  return err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED || err == EPROTO;
}

// Accepts one connection on `listener` and serves it; false when the listener should stop.
bool accept_one(const hand_over::Receiver& receiver, int listener) {
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) {
    const int err = errno;
    if (is_transient_accept_error(err)) return true;
    log::warn(kTarget, "single-instance accept failed", {log::text("reason", errno_text(err))});
    // Out of descriptors or memory: give it a moment instead of spinning, unless stopped.
    pollfd wake{receiver.wake, POLLIN, 0};
    return ::poll(&wake, 1, kAcceptBackoffMs) <= 0;
  }
  hand_over::serve(receiver, UniqueFd{accepted});
  return true;
}

}  // namespace

void watch_folders(int watch, std::vector<int>& watches, const std::vector<fs::path>& folders) {
  if (watch < 0) return;
  for (const auto& folder : folders) {
    const int added = ::inotify_add_watch(watch, folder.c_str(), kPlaceChanges);
    if (added >= 0) watches.push_back(added);
  }
}

void unwatch_folders(int watch, std::vector<int>& watches) {
  for (const int added : watches) (void)::inotify_rm_watch(watch, added);
  watches.clear();
}

void serve_and_watch(const hand_over::Receiver& receiver, const std::function<std::vector<int>()>& listeners, int watch,
                     std::chrono::milliseconds recheck, const std::function<void()>& look) {
  ::pthread_setname_np(::pthread_self(), "velno-instance");
  auto next_look = SteadyClock::now() + recheck;
  for (;;) {
    std::vector<pollfd> fds{{receiver.wake, POLLIN, 0}};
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
    bool due = SteadyClock::now() >= next_look;
    if (watch >= 0 && (fds[1].revents & POLLIN) != 0) {
      drain(watch);
      due = true;
    }
    for (std::size_t i = first_listener; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) != 0 && !accept_one(receiver, fds[i].fd)) return;
    }
    if (due) {
      look();
      next_look = SteadyClock::now() + recheck;
    }
  }
}

ClaimWait::ClaimWait(const std::vector<fs::path>& folders) : watch_{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)} {
  if (!watch_.valid()) return;
  for (const auto& folder : folders) (void)::inotify_add_watch(watch_.get(), folder.c_str(), kHolderChanges);
}

bool ClaimWait::wait_until(SteadyClock::time_point deadline) {
  for (;;) {
    pollfd readable{watch_.get(), POLLIN, 0};
    // Without inotify only the deadline ends the wait.
    const int ready = ::poll(&readable, watch_.valid() ? 1 : 0, millis_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    drain(watch_.get());
    return true;
  }
}

}  // namespace velno::platform::single_instance
