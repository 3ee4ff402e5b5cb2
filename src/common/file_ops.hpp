// The few file-system calls whose form differs between platforms: opening by path, plain
// descriptor I/O, flushing to disk, replacing rename and private folders. Each platform has
// one implementation file; callers stay free of platform headers and path encodings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velno::file_ops {

/// The path as 8-bit text: the bytes as they are on POSIX, UTF-8 on Windows (an unpaired
/// surrogate there becomes U+FFFD). Any thread.
std::string path_text(const std::filesystem::path& path);
/// The path that `text` (as path_text gives it) names: the bytes as they are on POSIX, UTF-8
/// on Windows, where text that is not well-formed UTF-8 names nothing (nullopt). Any thread.
std::optional<std::filesystem::path> path_from_text(std::string_view text);

enum class OpenMode {
  read,            // existing file, read only
  write_private,   // create or truncate; owner-only where the platform has modes
  write_shared,    // create or truncate; the platform's default permissions
  append_private,  // create or append; owner-only where the platform has modes
  // create; fails with EEXIST when anything (a link included) holds the name; owner-only
  create_new_private,
};

/// A descriptor (binary mode, not inherited by child processes), or -1 with errno set.
/// Any thread.
int open(const std::filesystem::path& path, OpenMode mode);
/// Bytes read (0 at the end), or -1 with errno set. EINTR is the caller's to retry.
long long read(int fd, void* data, std::size_t size);
/// Bytes written (possibly fewer than `size`), or -1 with errno set.
long long write(int fd, const void* data, std::size_t size);
/// Writes at `offset` without moving the file position: bytes written, or -1 with errno set.
long long write_at(int fd, const void* data, std::size_t size, std::uint64_t offset);
/// Reads at `offset` without moving the file position: bytes read (0 at the end), or -1 with
/// errno set.
long long read_at(int fd, void* data, std::size_t size, std::uint64_t offset);
/// Cuts or extends the file to `size` bytes: 0, or -1 with errno set.
int truncate(int fd, std::uint64_t size);
/// Flushes the file's data and metadata to the disk: 0, or -1 with errno set.
int sync(int fd);
/// 0, or -1 with errno set (a late write error may show here).
int close(int fd);
/// Gives the open file the permission bits `mode` (the 0777 part); 0, or -1 with errno set.
/// Where files have no such modes this does nothing and answers 0.
int set_mode(int fd, std::filesystem::perms mode);
/// Renames `from` over `to`, replacing it in one step; where the platform allows, the rename
/// itself is written through before it returns. 0, or -1 with errno set.
int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
/// Renames `from` (a link is renamed itself) to `to` only when nothing holds that name yet:
/// 0, or -1 with errno set (EEXIST when the name is taken; nothing there is replaced).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
/// Flushes a folder's entries (a rename into it, say) to the disk: 0, or -1 with errno set.
/// Where a rename is written through by itself, nothing is left to do and this answers 0.
int sync_folder(const std::filesystem::path& path);
/// Creates one folder, readable only by its owner where the platform has modes. 0, or -1
/// with errno set (EEXIST when something exists there).
int make_private_dir(const std::filesystem::path& path);

/// Which file a name holds: two answers are equal only for the same file, whatever its name.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
/// The identity of what `path` names itself (a link is not followed): 0, or -1 with errno set
/// (ENOENT when nothing holds the name). Any thread.
int identity_of(const std::filesystem::path& path, FileIdentity& out);

/// Removes one file: 0, or -1 with errno set (ENOENT when there is none).
int remove_file(const std::filesystem::path& path);

/// A stdio stream for binary reading (not inherited by child processes), or nullptr with
/// errno set.
std::FILE* open_stream_for_reading(const std::filesystem::path& path);
/// A stdio stream for binary reading over an open descriptor, which it then owns; nullptr
/// with errno set (the descriptor stays the caller's).
std::FILE* stream_for_reading(int fd);
/// The size of the stream's file in bytes, or -1 with errno set.
long long stream_file_size(std::FILE* stream);
/// Moves the stream's position `bytes` forward (64-bit offsets): 0, or -1 with errno set.
int skip_in_stream(std::FILE* stream, std::uint64_t bytes);

}  // namespace velno::file_ops
