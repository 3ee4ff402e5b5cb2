/*
 * Fills the span from OpenSSL's RAND_bytes, turning a failure into Unexpected with the first
 * queued OpenSSL error's text.
 */
#include <openssl/err.h>
#include <openssl/rand.h>

#include <string>

#include "common/random.hpp"

namespace velno {

Result<void> fill_random(std::span<std::uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return fail(AppError::unexpected(text));
  }
  return {};
}

}  // namespace velno
