// What a held claim is made of: its places (a lock and the socket that serves it) and the
// door, watched and served by one thread of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "common/unique_fd.hpp"
#include "platform/linux/single_instance/locks.hpp"
#include "platform/linux/unix_single_instance.hpp"

namespace velno::platform {

// One place that holds the claim: its lock, and the socket that serves it.
struct UnixSingleInstance::Place {
  PlaceKind kind = PlaceKind::own;
  std::filesystem::path lock_path;
  UniqueFd lock;  // not valid while the place is lost and waits to be taken again
  single_instance::FileId lock_id;
  std::filesystem::path socket_path;
  single_instance::FileId socket_id;
  UniqueFd listener;
  UniqueFd folder;           // shared flock on the socket's folder, against ageing by tmpfiles
  std::vector<int> watches;  // the folder watch's descriptors for this place

  bool is_held() const { return lock.valid(); }

  // Whether the names still lead to this process's lock and socket.
  bool is_intact() const;

  // Stops serving; the socket file is removed only while it is still ours.
  void drop();
};

struct UnixSingleInstance::Taken {
  std::optional<Place> place;  // set when this process holds the claim there
  bool held_by_another = false;
};

struct UnixSingleInstance::Claim {
  std::vector<Place> places;
  UniqueFd door;
  UniqueFd watch;  // inotify; not valid where the system refused one
  UniqueFd wake;   // an eventfd: readable once the thread must stop
  std::thread thread;

  // Stops the thread, then removes the sockets while the locks are still held, so never a
  // newer instance's socket.
  ~Claim();
};

}  // namespace velno::platform
