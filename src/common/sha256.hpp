// SHA-256 (FIPS 180-4) of a file's bytes, as the recordings carry it.
#pragma once

#include <filesystem>
#include <string>

#include "error.hpp"

namespace velno {

/// Reads the whole file from its start in 65,536-byte blocks and answers the digest as 64
/// lower-case hexadecimal digits. `Io` when the file cannot be opened or read. Blocks; any
/// thread.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace velno
