// Reading files of the data folder that anyone with access to it could have planted or left
// behind: only regular files, opened without blocking and without following a link, and never
// more than a stated number of bytes. What a file means is the caller's business.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/unique_fd.hpp"
#include "error.hpp"

namespace velno {

/// Opens `path` for reading. A FIFO, device or socket in its place fails at once with `Io`
/// "not a regular file" instead of blocking, and so does a symbolic link as the last part of
/// the path; a folder fails with EISDIR and an OS failure with its errno (ENOENT: missing). Any
/// thread; does not block on the file's kind.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path);

/// Opens `path` for reading and writing, without blocking on its kind and without following a
/// symbolic link as the last part of the path: an OS failure keeps its errno (a link: ELOOP),
/// anything but a regular file fails with `Io` "not a regular file". Any thread.
Result<UniqueFd> open_regular_file_for_update(const std::filesystem::path& path);

/// The size in bytes of the file open on `fd`, or -1 with errno set. Any thread.
long long open_file_size(int fd);

/// The last modification time of `path` when it is itself a regular file (a link there is not
/// followed); nullopt for anything else or when it cannot be read. Any thread.
std::optional<SystemTime> regular_file_modified(const std::filesystem::path& path);

/// The whole content of a regular file opened as above. A file of more than `max_bytes`
/// fails with `Io` "<what> is larger than the limit of <max_bytes> bytes" before anything
/// past the limit is kept. Blocks on the read; any thread.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, std::string_view what);

/// `Config` "refusing a symbolic link inside the data folder" when `path` or a folder between
/// `base` (excluded) and it is a symbolic link; parts that do not exist end the check. `path`
/// must lie lexically under `base`. Blocks on the file system; any thread.
Result<void> refuse_links_below(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace velno
