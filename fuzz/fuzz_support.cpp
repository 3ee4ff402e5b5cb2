/*
 * Writes a parsed JSON tree back through json::Writer by one recursive walk that either keeps each
 * string value or replaces it with kBlindMarker; write_value and blinded are thin entries to that
 * walk, differing only in that flag and in who owns the writer. same_value compares two trees by
 * type and member order, and key_holds_marker searches every key at every depth. property_failed
 * prints the broken property and aborts, so the fuzzer keeps the input.
 */
#include "fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace velno::fuzz {

namespace {

enum class Strings : std::uint8_t { keep, blind };

void write(json::Writer& w, const json::Value& v, Strings strings) {
  switch (v.type()) {
    case json::Value::Type::null: w.null(); return;
    case json::Value::Type::boolean: w.boolean(v.as_bool()); return;
    case json::Value::Type::integer:
      // An integer is a sign plus a magnitude, so -5 arrives as negative with magnitude 5 and is
      // written as -(5).
      if (!v.is_negative()) {
        w.number(v.magnitude());
      } else if (v.magnitude() > std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
        w.number(std::numeric_limits<std::int64_t>::min());  // the reader gives no smaller negative
      } else {
        w.number(-static_cast<std::int64_t>(v.magnitude()));
      }
      return;
    case json::Value::Type::floating: w.number(v.as_double()); return;
    // Only values are blinded; the keys written below keep their text.
    case json::Value::Type::string: w.string(strings == Strings::blind ? kBlindMarker : v.text()); return;
    case json::Value::Type::array:
      w.begin_array();
      for (const json::Value& child : v.children()) write(w, child, strings);
      w.end_array();
      return;
    case json::Value::Type::object:
      w.begin_object();
      // Keys and children are paired by index, so member order is kept.
      for (std::size_t i = 0; i < v.keys().size(); ++i) {
        w.key(v.keys()[i]);
        write(w, v.children()[i], strings);
      }
      w.end_object();
      return;
  }
}

}  // namespace

void property_failed(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "fuzz property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  // abort ends the run as a crash, which is what makes the fuzzer save the input.
  std::abort();
}

void write_value(json::Writer& writer, const json::Value& value) { write(writer, value, Strings::keep); }

std::string write_value(const json::Value& value) {
  std::string out;
  json::Writer w{out};
  write(w, value, Strings::keep);
  return out;
}

bool same_value(const json::Value& a, const json::Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::Value::Type::null: return true;
    case json::Value::Type::boolean: return a.as_bool() == b.as_bool();
    case json::Value::Type::integer: return a.is_negative() == b.is_negative() && a.magnitude() == b.magnitude();
    // Floats compare with ==, so 0.0 and -0.0 count as the same value.
    case json::Value::Type::floating: return a.as_double() == b.as_double();
    case json::Value::Type::string: return a.text() == b.text();
    case json::Value::Type::array:
    case json::Value::Type::object:
      // Keys are compared as whole sequences, so the same members in another order make the trees
      // differ.
      if (a.keys() != b.keys() || a.children().size() != b.children().size()) return false;
      for (std::size_t i = 0; i < a.children().size(); ++i) {
        if (!same_value(a.children()[i], b.children()[i])) return false;
      }
      return true;
  }
  return false;
}

std::string blinded(const json::Value& value) {
  std::string out;
  json::Writer w{out};
  write(w, value, Strings::blind);
  return out;
}

bool holds_marker(std::string_view text) { return text.find(kBlindMarker) != std::string_view::npos; }

// Keys of this node are checked first, then every child recursively; string values themselves are
// never searched.
bool key_holds_marker(const json::Value& value) {
  for (const std::string& key : value.keys()) {
    if (holds_marker(key)) return true;
  }
  for (const json::Value& child : value.children()) {
    if (key_holds_marker(child)) return true;
  }
  return false;
}

}  // namespace velno::fuzz
