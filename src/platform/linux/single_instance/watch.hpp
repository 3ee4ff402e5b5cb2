// The claim's watch: the running instance's thread serves the sockets and looks at its places
// whenever their folders change (inotify) and every so often besides; and a launch that finds
// the claim held waits on the same folders for the holder to answer or let go.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "common/unique_fd.hpp"
#include "platform/linux/single_instance/hand_over.hpp"
#include "platform/linux/single_instance/support.hpp"

namespace velno::platform::single_instance {

/// Adds a watch of what happens to the claim's files to each of `folders`, keeping their
/// descriptors in `watches`. Nothing where `watch` is -1 (no inotify).
void watch_folders(int watch, std::vector<int>& watches, const std::vector<std::filesystem::path>& folders);
/// Removes the watches in `watches` and forgets them.
void unwatch_folders(int watch, std::vector<int>& watches);

/// The listener thread's body: serves every socket `listeners` names until `receiver.wake` is
/// readable, and calls `look` whenever the folder watch says something changed and every
/// `recheck` besides.
void serve_and_watch(const hand_over::Receiver& receiver, const std::function<std::vector<int>()>& listeners, int watch,
                     std::chrono::milliseconds recheck, const std::function<void()>& look);

/// A launch's wait for a held claim: wakes when a socket appears in one of the folders, a lock
/// there is let go or the folder goes. Folders made after it began are not watched.
class ClaimWait {
 public:
  explicit ClaimWait(const std::vector<std::filesystem::path>& folders);
  /// Until something changed in the folders (true) or `deadline` passed (false).
  bool wait_until(SteadyClock::time_point deadline);

 private:
  UniqueFd watch_;
};

}  // namespace velno::platform::single_instance
