// JSON for every record that crosses a file, the network or the page boundary: an ordered
// writer (compact or pretty) that produces exact bytes, and a strict reader whose error
// texts give key, type, line and column but never quote a string value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace velno::json {

class Value;

// ---------------------------------------------------------------------------------------
// Writing

/// Appends JSON text to `out`. Keys are written in call order. Strings use the standard
/// escapes (\" \\ \b \t \n \f \r, other control characters as \u00xx) and raw UTF-8 for the
/// rest; a byte sequence that is not UTF-8 is written as U+FFFD so the output stays valid.
/// Pretty style: two-space indentation, "key": value, no line break after the last brace.
class Writer {
 public:
  enum class Style : std::uint8_t { compact, pretty };

  explicit Writer(std::string& out, Style style = Style::compact) : out_{out}, style_{style} {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& null();
  Writer& boolean(bool value);
  Writer& string(std::string_view value);
  Writer& number(std::uint64_t value);
  Writer& number(std::int64_t value);
  Writer& number(std::uint32_t value) { return number(std::uint64_t{value}); }
  Writer& number(std::uint16_t value) { return number(std::uint64_t{value}); }
  /// Shortest text that reads back as the same double ("12.0", "0.1", "1e-7"); NaN and the
  /// infinities are written as null.
  Writer& number(double value);
  /// Shortest text that reads back as the same 32-bit float (0.1f is "0.1", 0 is "0.0").
  Writer& number(float value);
  Writer& optional_string(const std::optional<std::string>& value);
  /// A parsed value again, members in their order (repeated keys too); a fraction is written
  /// in its shortest form, which reads back as the same number.
  Writer& value(const Value& value);

 private:
  void before_value();
  void newline_and_indent();

  std::string& out_;
  Style style_;
  std::vector<bool> has_items_;  // one entry per open container
  bool after_key_ = false;
};

/// Appends `value` as a quoted JSON string.
void append_quoted(std::string& out, std::string_view value);
/// The shortest round-trip text of a finite number, without a JSON null fallback.
std::string format_shortest(double value);
std::string format_shortest(float value);

// ---------------------------------------------------------------------------------------
// Reading

/// Line (from 1) and column (bytes on that line, from 0) just after a token, as the
/// reader's error texts report them.
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
};

/// One parsed value. Objects keep every member in document order, repeated keys included,
/// so that readers can refuse a key given twice.
class Value {
 public:
  enum class Type : std::uint8_t { null, boolean, integer, floating, string, array, object };

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::null; }
  /// Where the value ends (for containers, the closing bracket).
  Position end() const { return end_; }

  bool as_bool() const { return bool_; }
  /// Integers: sign and magnitude, so every value from -2^63 to 2^64-1 is exact.
  bool is_negative() const { return negative_; }
  std::uint64_t magnitude() const { return magnitude_; }
  /// Integers and floats as a double.
  double as_double() const;
  /// Strings: the decoded text; floats: the number as written.
  const std::string& text() const { return text_; }
  /// Array elements, or object member values (parallel to keys()).
  const std::vector<Value>& children() const { return children_; }
  const std::vector<std::string>& keys() const { return keys_; }
  const std::vector<Position>& key_ends() const { return key_ends_; }
  /// The value of the last member named `name`, or nullptr.
  const Value* find(std::string_view name) const;

 private:
  friend class TreeBuilder;
  Type type_ = Type::null;
  bool bool_ = false;
  bool negative_ = false;
  std::uint64_t magnitude_ = 0;
  double double_ = 0.0;
  std::string text_;
  std::vector<Value> children_;
  std::vector<std::string> keys_;
  std::vector<Position> key_ends_;
  Position end_;
};

struct ParseOptions {
  /// Arrays and objects may nest this deep, the outermost counting as the first level.
  std::size_t max_depth = 127;
};

/// Reads exactly one JSON value, optionally surrounded by white space. Refuses a byte-order
/// mark, any byte after the value, invalid UTF-8, non-finite numbers and nesting beyond the
/// limit. Failures are `Serialization` errors.
Result<Value> parse(std::string_view text, ParseOptions options = {});

/// "... at line L column C": every reader error ends this way.
AppError error_at(std::string_view what, Position at);
/// "invalid type: <what the value is>, expected <expected>" at the value's end.
AppError type_error(const Value& value, std::string_view expected);
/// What the value is, for error texts: "null", "boolean `true`", "integer `5`",
/// "floating point `2.5`", "string" (never its content), "sequence", "map".
std::string describe(const Value& value);

Result<bool> read_bool(const Value& value);
Result<std::string> read_string(const Value& value);
Result<std::uint16_t> read_u16(const Value& value);
Result<std::uint32_t> read_u32(const Value& value);
Result<std::uint64_t> read_u64(const Value& value);
Result<std::int64_t> read_i64(const Value& value);
/// Any JSON number.
Result<double> read_f64(const Value& value);
/// One of `names`; another text is refused with the list of accepted names.
Result<std::size_t> read_name(const Value& value, std::span<const std::string_view> names);

/// Which forms a record may take: an object with named members, or also an array of its
/// members in declared order (the service may send either).
enum class RecordForms : std::uint8_t { object, object_or_array };

/// Matches the members of one record by exact name. Members of other names are skipped; a
/// known member given twice, a value that is neither object nor (when allowed) array, and an
/// array of the wrong length are errors. `type_name` is used in texts ("struct Settings").
/// The record points into `value` and `fields`: both must outlive it.
class Record {
 public:
  static Result<Record> open(const Value& value, std::string_view type_name, std::span<const std::string_view> fields,
                             RecordForms forms = RecordForms::object);

  /// The member's value, or nullptr when it is absent.
  const Value* get(std::size_t field) const { return slots_[field]; }
  /// The member's value; "missing field `name`" when absent.
  Result<const Value*> required(std::size_t field) const;
  /// nullptr when absent or null.
  const Value* non_null(std::size_t field) const;

  /// Reads a required member with one of the read_* functions.
  template <class Read>
  auto required(std::size_t field, Read read) const -> decltype(read(std::declval<const Value&>())) {
    auto value = required(field);
    if (!value) return fail(value.error());
    return read(**value);
  }
  /// Reads an optional member: absent or null is nullopt, anything else must read.
  template <class Read>
  auto optional(std::size_t field, Read read) const
      -> Result<std::optional<typename decltype(read(std::declval<const Value&>()))::value_type>> {
    const Value* value = non_null(field);
    if (value == nullptr) return std::nullopt;
    auto read_value = read(*value);
    if (!read_value) return fail(read_value.error());
    return std::optional{std::move(*read_value)};
  }

 private:
  Record() = default;
  std::vector<const Value*> slots_;
  std::span<const std::string_view> fields_;
  Position end_;
};

}  // namespace velno::json
