// Random bytes from the system's preferred generator (BCryptGenRandom).
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <climits>

#include "common/random.hpp"

namespace velno {

Result<void> fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, ULONG_MAX));
    const NTSTATUS status = BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return fail(AppError::unexpected("BCryptGenRandom failed: status " + std::to_string(status)));
    done += chunk;
  }
  return {};
}

}  // namespace velno
