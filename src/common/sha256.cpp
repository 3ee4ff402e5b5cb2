/*
 * Streams a file through an OpenSSL EVP SHA-256 context block by block and writes the digest as
 * lower-case hex. UniqueFd and the unique_ptr deleter release the descriptor and the context on
 * every return, the early ones included.
 */
#include "common/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "common/unique_fd.hpp"

namespace velno {

namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

AppError digest_error(const char* step) { return AppError::unexpected(std::string{"sha256: "} + step + " failed"); }

}  // namespace

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  constexpr std::size_t kBlockBytes = 65536;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(AppError::io(std::error_code{errno, std::generic_category()}));
  // Owns fd from here, so each failing return below closes it.
  const UniqueFd closer{fd};

  DigestContext context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return fail(digest_error("init"));
  std::vector<unsigned char> block(kBlockBytes);
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      // An interrupted read is retried rather than reported as an I/O failure.
      if (errno == EINTR) continue;
      return fail(AppError::io(std::error_code{errno, std::generic_category()}));
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(n)) != 1) {
      return fail(digest_error("update"));
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return fail(digest_error("final"));

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // SHA-256 gives 32 bytes, so the text is 64 digits.
  out.reserve(2U * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: the byte 0xA7 becomes "a7".
    out += kHex[digest[i] >> 4U];
    out += kHex[digest[i] & 0x0FU];
  }
  return out;
}

}  // namespace velno
