// A person's own file that they keep elsewhere through a symbolic link (dotfiles in a
// repository, say): where its bytes really are, followed only through links and folders of the
// person's own making. Reading and saving the file stay with the caller.
#pragma once

#include <filesystem>

#include "error.hpp"

namespace velno {

/// `path` itself when it is no symbolic link (or does not exist); else the file its chain of
/// links leads to, which may not exist yet, named through its folder's real path. Followed only
/// when every link of the chain belongs to the person and lies in a folder of theirs that
/// nobody else can write, by its mode or its access ACL (their own group of one aside: one that
/// lists no member but them and is no other user's primary group), and the file it leads to
/// lies in such a folder too and, when it exists, is theirs: anything else fails with `Config`
/// "refusing a symbolic link: <why>". A chain that cannot be resolved fails with `Io`. Windows
/// does not follow links here: a link there fails with the same `Config` error. Blocks on the
/// file system; any thread.
Result<std::filesystem::path> follow_own_link(const std::filesystem::path& path);

}  // namespace velno
