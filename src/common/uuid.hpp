// Random (version 4) UUIDs and their hyphenated lower-case text, as recordings are named.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "error.hpp"

namespace velno {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  /// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower-case hexadecimal, 36 characters.
  std::string to_string() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

/// A fresh version 4 UUID from the system's cryptographic random source. Any thread.
/// `Unexpected` when that source fails.
Result<Uuid> random_uuid_v4();

}  // namespace velno
