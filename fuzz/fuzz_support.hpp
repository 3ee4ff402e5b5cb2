// Shared pieces of the fuzz targets: a check that stops the run with a message (libFuzzer then
// keeps the input as a reproducer), writing a parsed JSON tree back through the ordered writer,
// comparing two trees, and the "blinded" copy of a tree used to prove that reader errors never
// quote a string value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace velno::fuzz {

/// Prints "fuzz property failed: <what>" (and `detail` when given) and aborts.
[[noreturn]] void property_failed(std::string_view what, std::string_view detail = {});

inline void check(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) property_failed(what, detail);
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// Writes `value` with `writer`: every number as the reader gave it, members in order.
void write_value(json::Writer& writer, const json::Value& value);
/// Compact text of `value`.
std::string write_value(const json::Value& value);

/// Same types, same numbers (floats by value), same texts, same members in the same order.
bool same_value(const json::Value& a, const json::Value& b);

/// What every string value of a blinded tree holds. Keys stay as they are.
inline constexpr std::string_view kBlindMarker = "VELNO-BLINDED-VALUE";

/// Compact text of `value` with every string value (not the keys) replaced by kBlindMarker.
std::string blinded(const json::Value& value);

/// True when `text` holds kBlindMarker.
bool holds_marker(std::string_view text);
/// True when a key anywhere in `value` holds kBlindMarker. Errors may name keys, so the check of
/// error texts against the marker is skipped for such a tree.
bool key_holds_marker(const json::Value& value);

}  // namespace velno::fuzz
