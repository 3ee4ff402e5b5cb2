// Reading the stand-in's state file (Options::state_file) back: members of an object, each
// checked for its type. The first wrong or missing member fails the whole read; later reads
// then answer defaults, so callers check ok() once at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace velno::fake_service {

class StateReader {
 public:
  StateReader(const json::Value& object, std::string where) : object_{object}, where_{std::move(where)} {
    if (object.type() != json::Value::Type::object) fail_at("", "an object");
  }

  std::string text(std::string_view name) {
    const json::Value* v = member(name, json::Value::Type::string, "a string");
    return v != nullptr ? v->text() : std::string{};
  }
  std::optional<std::string> optional_text(std::string_view name) {
    if (is_null(name)) return std::nullopt;
    return text(name);
  }
  std::int64_t integer(std::string_view name) {
    const json::Value* v = member(name, json::Value::Type::integer, "an integer");
    if (v == nullptr) return 0;
    if (v->magnitude() > static_cast<std::uint64_t>(INT64_MAX)) {
      fail_at(name, "an integer in range");
      return 0;
    }
    const auto magnitude = static_cast<std::int64_t>(v->magnitude());
    return v->is_negative() ? -magnitude : magnitude;
  }
  std::optional<std::int64_t> optional_integer(std::string_view name) {
    if (is_null(name)) return std::nullopt;
    return integer(name);
  }
  std::uint64_t count(std::string_view name) {
    const json::Value* v = member(name, json::Value::Type::integer, "a non-negative integer");
    if (v == nullptr) return 0;
    if (v->is_negative()) fail_at(name, "a non-negative integer");
    return v->is_negative() ? 0 : v->magnitude();
  }
  bool flag(std::string_view name) {
    const json::Value* v = member(name, json::Value::Type::boolean, "true or false");
    return v != nullptr && v->as_bool();
  }
  /// The elements of an array member (empty when it is wrong).
  const std::vector<json::Value>& list(std::string_view name) {
    const json::Value* v = member(name, json::Value::Type::array, "an array");
    return v != nullptr ? v->children() : kNone;
  }
  /// An object member (nullptr when it is wrong).
  const json::Value* object(std::string_view name) { return member(name, json::Value::Type::object, "an object"); }

  bool ok() const { return error_.empty(); }
  /// "<where>.<member>: expected <what>" for the first failure.
  const std::string& error() const { return error_; }

  /// Records a failure of a member that read but does not make sense.
  void fail(std::string_view name, std::string_view what) { fail_at(name, what); }

  /// Takes over the first failure of a nested reader.
  void adopt(const StateReader& nested) {
    if (ok() && !nested.ok()) error_ = nested.error();
  }

 private:
  bool is_null(std::string_view name) const {
    const json::Value* v = object_.type() == json::Value::Type::object ? object_.find(name) : nullptr;
    return v != nullptr && v->is_null();
  }
  const json::Value* member(std::string_view name, json::Value::Type type, std::string_view what) {
    if (!ok()) return nullptr;
    const json::Value* v = object_.find(name);
    if (v == nullptr || v->type() != type) {
      fail_at(name, what);
      return nullptr;
    }
    return v;
  }
  void fail_at(std::string_view name, std::string_view what) {
    if (!ok()) return;
    error_ = where_;
    // Appended piece by piece: GCC 12 at -O3 misreads "x" + string as an overlapping copy.
    if (!name.empty()) error_.append(".").append(name);
    error_.append(": expected ").append(what);
  }

  static inline const std::vector<json::Value> kNone{};
  const json::Value& object_;
  std::string where_;
  std::string error_;
};

}  // namespace velno::fake_service
