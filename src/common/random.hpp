// Random bytes from the operating system's cryptographic generator (one file per platform).
#pragma once

#include <cstdint>
#include <span>

#include "error.hpp"

namespace velno {

/// Fills `out` with unpredictable bytes. `Unexpected` with the generator's text when it
/// fails. Any thread.
Result<void> fill_random(std::span<std::uint8_t> out);

}  // namespace velno
