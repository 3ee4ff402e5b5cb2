// SHA-256 of a file with BCrypt's hash provider.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "common/file_ops.hpp"
#include "common/sha256.hpp"
#include "common/unique_fd.hpp"

namespace velno {

namespace {

struct HashHandles {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~HashHandles() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

AppError digest_error(const char* step) { return AppError::unexpected(std::string{"sha256: "} + step + " failed"); }

}  // namespace

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  constexpr std::size_t kBlockBytes = 65536;
  const int fd = file_ops::open(path, file_ops::OpenMode::read);
  if (fd < 0) return fail(AppError::io(std::error_code{errno, std::generic_category()}));
  const UniqueFd closer{fd};

  HashHandles handles;
  if (BCryptOpenAlgorithmProvider(&handles.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0 ||
      BCryptCreateHash(handles.algorithm, &handles.hash, nullptr, 0, nullptr, 0, 0) < 0) {
    return fail(digest_error("init"));
  }
  std::vector<unsigned char> block(kBlockBytes);
  for (;;) {
    const long long n = file_ops::read(fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::io(std::error_code{errno, std::generic_category()}));
    }
    if (n == 0) break;
    if (BCryptHashData(handles.hash, block.data(), static_cast<ULONG>(n), 0) < 0) return fail(digest_error("update"));
  }
  std::array<unsigned char, 32> digest{};
  if (BCryptFinishHash(handles.hash, digest.data(), static_cast<ULONG>(digest.size()), 0) < 0) {
    return fail(digest_error("final"));
  }

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2U * digest.size());
  for (const unsigned char byte : digest) {
    out += kHex[byte >> 4U];
    out += kHex[byte & 0x0FU];
  }
  return out;
}

}  // namespace velno
