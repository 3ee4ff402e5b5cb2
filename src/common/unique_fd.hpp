// The one owner of an open file descriptor in this code: closed when it goes, handed on by a
// move, never copied. Descriptors of sockets, locks, watches and files alike.
#pragma once

#include <utility>

#include "common/file_ops.hpp"

namespace velno {

/// -1 when empty. Move-only; any thread, one owner at a time.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_{fd} {}
  UniqueFd(UniqueFd&& other) noexcept : fd_{other.release()} {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  /// Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  /// Closes the held descriptor, if any, and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) (void)file_ops::close(fd_);
    fd_ = fd;
  }
  /// Closes now and answers close's own result: a late write error is not lost. 0 when empty.
  int close() {
    if (fd_ < 0) return 0;
    return file_ops::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

}  // namespace velno
