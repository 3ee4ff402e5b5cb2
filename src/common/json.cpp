/*
 * Writes and reads JSON text. The Writer appends to a caller's string and keeps one flag per open
 * container, so before_value can place commas and, in pretty style, line breaks and indentation;
 * after_key_ lets the value after a key follow it directly. Floating-point numbers go through
 * layout_shortest, which rearranges the shortest scientific text from to_chars into plain or
 * exponent form. parse drives nlohmann's SAX parser through a CountingIterator so that TreeBuilder
 * can stamp each Value with the line and column where it ends. The read_* functions and Record
 * turn that tree into typed results, with errors built by error_at and describe.
 */
#include "common/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/utf8.hpp"

namespace velno::json {

namespace {

// ---------------------------------------------------------------------------------------
// Writing helpers

constexpr char kHex[] = "0123456789abcdef";

// Lays out the shortest significant digits of a number the way JSON readers and people
// expect: plain decimals in a middle range ("12.0", "0.001"), exponent form outside it.
template <class Float>
std::string layout_shortest(Float value, int max_plain_exponent, int min_plain_exponent) {
  // 64 bytes leave room for any shortest scientific text of a double or float, with sign and
  // exponent.
  std::array<char, 64> buffer{};
  // Scientific form with no precision gives the shortest digits that read back exactly: 1234.5
  // becomes "1.2345e+03".
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  std::string out;
  if (!text.empty() && text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  // The mantissa's digits are gathered without the point ("1.2345" gives "12345"), and the
  // exponent is read after the 'e'.
  const std::size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e_at + 1);
  // from_chars does not accept a leading '+', so "+03" is cut to "03" before it is read as 3.
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // The decimal point sits after `point` digits.
  const int point = exponent + 1;
  // Worked example: for 1234.5, digits "12345", exponent 3, point 4, count 5.
  const int count = static_cast<int>(digits.size());
  // Small fractions are written with leading zeros: 0.001 is "1e-03", so point is -2 and the
  // output is "0." + "00" + "1" = "0.001".
  if (point > min_plain_exponent && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point > 0 && point <= max_plain_exponent) {
    // All digits come before the point, so the text is padded with zeros and ends in ".0": 100 is
    // "1e+02", digits "1", point 3, giving "100.0".
    if (count <= point) {
      out += digits;
      out.append(static_cast<std::size_t>(point - count), '0');
      out += ".0";
    } else {
      // The point falls inside the digits: 1234.5 gives "1234" + "." + "5".
      out += digits.substr(0, static_cast<std::size_t>(point));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(point));
    }
  } else {
    // Exponent form, with no '+' and no padding: 1.5e-7 gives "1.5e-7", and 1e17 as a double gives
    // "1e17".
    out += digits.front();
    if (count > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

}  // namespace

// Bytes below 0x80 are escaped or copied one at a time. Longer sequences are copied whole when
// utf8::sequence_length reports a length, and replaced otherwise.
void append_quoted(std::string& out, std::string_view value) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < value.size()) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const std::size_t length = utf8::sequence_length(value, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
      // Only the one bad byte is skipped, so a valid sequence that starts on the next byte is
      // still kept.
      ++i;
    } else {
      out.append(value.substr(i, length));
      i += length;
    }
  }
  out.push_back('"');
}

// Doubles stay in plain form from 0.00001 (point -4) up to 16 integer digits: 1e15 is
// "1000000000000000.0", but 1e16 is "1e16".
std::string format_shortest(double value) { return layout_shortest(value, 16, -5); }
// Floats stay in plain form from 0.000001 up to 13 integer digits.
std::string format_shortest(float value) { return layout_shortest(value, 13, -6); }

// Each open container adds two spaces, so the members of a top-level object are indented by two.
void Writer::newline_and_indent() {
  out_.push_back('\n');
  out_.append(2 * has_items_.size(), ' ');
}

// key() also calls this, so the comma and line break before a member come before its key, and
// after_key_ makes the member's value skip them.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A value with no container open is the top-level value and needs no separator.
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (style_ == Style::pretty) newline_and_indent();
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  has_items_.push_back(false);
  return *this;
}

// Must be paired with a begin_object. The flag is popped before indenting, so the closing brace
// lines up with the outer level. An empty object stays "{}" even in pretty style. For example,
// begin_object, key("a"), number(1), end_object in pretty style give "{\n  \"a\": 1\n}".
Writer& Writer::end_object() {
  const bool had_items = has_items_.back();
  has_items_.pop_back();
  if (had_items && style_ == Style::pretty) newline_and_indent();
  out_.push_back('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  has_items_.push_back(false);
  return *this;
}

// Works the same way as end_object: "[]" when empty, and the bracket on its own line only when the
// array has items in pretty style.
Writer& Writer::end_array() {
  const bool had_items = has_items_.back();
  has_items_.pop_back();
  if (had_items && style_ == Style::pretty) newline_and_indent();
  out_.push_back(']');
  return *this;
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_quoted(out_, name);
  out_ += style_ == Style::pretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::string(std::string_view value) {
  before_value();
  append_quoted(out_, value);
  return *this;
}

Writer& Writer::number(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

Writer& Writer::number(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

Writer& Writer::number(double value) {
  // null() does its own before_value, so the separator is still written only once.
  if (!std::isfinite(value)) return null();
  before_value();
  out_ += format_shortest(value);
  return *this;
}

Writer& Writer::number(float value) {
  if (!std::isfinite(value)) return null();
  before_value();
  out_ += format_shortest(value);
  return *this;
}

// An empty optional is written as JSON null.
Writer& Writer::optional_string(const std::optional<std::string>& value) { return value ? string(*value) : null(); }

Writer& Writer::value(const Value& value) {
  switch (value.type()) {
    case Value::Type::null: return null();
    case Value::Type::boolean: return boolean(value.as_bool());
    // An integer is sent to the unsigned or signed overload according to its stored sign, so
    // 2^64-1 and -2^63 are both written exactly.
    case Value::Type::integer:
      if (!value.is_negative()) return number(value.magnitude());
      // -(m - 1) - 1 stays in range for the most negative integer.
      return number(-static_cast<std::int64_t>(value.magnitude() - 1U) - 1);
    // A floating value is written from its double in shortest form, not from the text it was
    // parsed from.
    case Value::Type::floating: return number(value.as_double());
    case Value::Type::string: return string(value.text());
    case Value::Type::array:
      begin_array();
      for (const Value& child : value.children()) this->value(child);
      return end_array();
    case Value::Type::object:
      begin_object();
      // keys() and children() run in parallel, so repeated keys are written again in their order.
      for (std::size_t i = 0; i < value.children().size(); ++i) {
        key(value.keys()[i]);
        this->value(value.children()[i]);
      }
      return end_object();
  }
  // Reached only when the type holds none of the listed enumerators.
  return null();
}

// ---------------------------------------------------------------------------------------
// Reading

double Value::as_double() const {
  // Integers with a magnitude above 2^53 are rounded to the nearest double.
  if (type_ == Type::integer) {
    const auto m = static_cast<double>(magnitude_);
    return negative_ ? -m : m;
  }
  return double_;
}

const Value* Value::find(std::string_view name) const {
  // The search runs backwards, so with repeated keys the last member wins. Arrays and scalars have
  // no keys and give nullptr.
  for (std::size_t i = keys_.size(); i-- > 0;) {
    if (keys_[i] == name) return &children_[i];
  }
  return nullptr;
}

namespace {

// Feeds the bytes to nlohmann's lexer one at a time and counts them, so that the tree
// builder knows how far the parse has come when a callback fires.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Only `at` is compared for equality. `consumed` points to the counter owned by parse(), which
  // every copy of the iterator advances.
  const char* at = nullptr;
  std::size_t* consumed = nullptr;

  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    ++*consumed;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.at == b.at; }
};

std::string with_position(std::string_view what, Position at) {
  std::string text{what};
  text += " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

class TreeBuilder {
 public:
  using json_sax = nlohmann::json_sax<nlohmann::json>;

  // `consumed` is the same counter that the CountingIterator advances, so here() sees how far the
  // lexer has read.
  TreeBuilder(std::string_view text, const std::size_t& consumed, std::size_t max_depth)
      : text_{text}, consumed_{consumed}, max_depth_{max_depth} {}

  bool null() { return add(Value{}); }
  bool boolean(bool value) {
    Value v;
    v.type_ = Value::Type::boolean;
    v.bool_ = value;
    return add(std::move(v));
  }
  bool number_integer(std::int64_t value) {
    Value v;
    v.type_ = Value::Type::integer;
    v.negative_ = value < 0;
    // Negating value + 1 avoids overflow at the minimum: -2^63 gives -(-2^63 + 1) = 2^63 - 1, plus
    // 1 gives 2^63; and -5 gives 4 + 1 = 5.
    v.magnitude_ = value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1U : static_cast<std::uint64_t>(value);
    return add(std::move(v), true);
  }
  bool number_unsigned(std::uint64_t value) {
    Value v;
    v.type_ = Value::Type::integer;
    v.magnitude_ = value;
    return add(std::move(v), true);
  }
  bool number_float(double value, const std::string& text) {
    // refuse() returns false, which makes nlohmann stop the parse.
    if (!std::isfinite(value)) return refuse("number out of range", here(true));
    Value v;
    v.type_ = Value::Type::floating;
    v.double_ = value;
    // The literal text is kept so that describe() can quote the number as written.
    v.text_ = text;
    return add(std::move(v), true);
  }
  bool string(std::string& value) {
    Value v;
    v.type_ = Value::Type::string;
    v.text_ = std::move(value);
    return add(std::move(v));
  }
  bool binary(nlohmann::json::binary_t&) { return refuse("binary values are not JSON", here()); }

  bool start_object(std::size_t) { return open(Value::Type::object); }
  // key_ends_ records where each key ends, so Record::open can point at the second copy of a
  // duplicate key. Each key is followed by exactly one added or opened value, which keeps keys_
  // and children_ parallel.
  bool key(std::string& name) {
    Value& object = *stack_.back();
    object.keys_.push_back(std::move(name));
    object.key_ends_.push_back(here());
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::Type::array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    const Position at = position_of(position);
    // A complete top-level value has already been built, so anything the parser trips over now is
    // extra text.
    if (root_done_) return refuse("trailing characters", at);
    constexpr int kNumberOverflow = 406;
    if (ex.id == kNumberOverflow) return refuse("number out of range", at);
    // nlohmann's text is "... column N: syntax error ... - <fixed text>; last read: '<input>'...".
    // Keep the fixed part only: the input may be dictated text or a password.
    std::string_view what = ex.what();
    if (what.find("unexpected end of input") != std::string_view::npos) {
      return refuse("EOF while parsing a value", at);
    }
    const std::size_t from = what.find("syntax error");
    what = from == std::string_view::npos ? std::string_view{"syntax error"} : what.substr(from);
    // When "; last read" is absent, find returns npos and substr keeps the whole text.
    what = what.substr(0, what.find("; last read"));
    return refuse(what, at);
  }

  Result<Value> finish() {
    // The first refusal recorded wins over the tree built so far.
    if (error_) return fail(*error_);
    return std::move(root_);
  }

 private:
  bool refuse(std::string_view what, Position at) {
    // Only the first error is kept, so later callbacks cannot replace the position of the cause.
    if (!error_) error_ = AppError::serialization(with_position(what, at));
    return false;
  }

  // Where the parse stands. Numbers end only when the lexer has read one byte past them;
  // step back over that byte so the position points just after the last digit.
  Position here(bool number = false) {
    std::size_t offset = consumed_;
    // For "12," the lexer has read the comma, so consumed is 3; text_[2] is no digit, so the
    // offset becomes 2, just after "2". At the end of the input the last byte is a digit and
    // nothing is stepped back.
    if (number && offset > 0 && !is_digit(text_[offset - 1])) --offset;
    return position_of(offset);
  }

  // Offsets only grow during a parse, so lines are counted incrementally.
  Position position_of(std::size_t offset) {
    // The offset is clamped to the text size. An offset earlier than the cached one restarts the
    // count from the top, and columns count bytes since the last line feed.
    offset = std::min(offset, text_.size());
    if (offset < counted_) {
      counted_ = 0;
      line_ = 1;
      line_start_ = 0;
    }
    for (; counted_ < offset; ++counted_) {
      if (text_[counted_] == '\n') {
        ++line_;
        line_start_ = counted_ + 1;
      }
    }
    return Position{line_, static_cast<std::uint32_t>(offset - line_start_)};
  }

  bool add(Value value, bool number = false) {
    value.end_ = here(number);
    // With no container open, the value is the whole document, and root_done_ marks it complete.
    if (stack_.empty()) {
      root_ = std::move(value);
      root_done_ = true;
    } else {
      stack_.back()->children_.push_back(std::move(value));
    }
    return true;
  }

  bool open(Value::Type type) {
    // stack_ holds one entry per open container, so with max_depth 127 the 128th nested opening is
    // refused.
    if (stack_.size() >= max_depth_) return refuse("recursion limit exceeded", here());
    Value v;
    v.type_ = type;
    if (stack_.empty()) {
      // root_ is a member and does not move until finish(), so &root_ stays valid while the parse
      // runs.
      root_ = std::move(v);
      stack_.push_back(&root_);
    } else {
      // Safe to keep: the parent gets no other child while this one is open.
      auto& siblings = stack_.back()->children_;
      siblings.push_back(std::move(v));
      stack_.push_back(&siblings.back());
    }
    return true;
  }

  bool close() {
    // Records where the container ends, then returns to its parent. Closing the last open
    // container completes the root.
    stack_.back()->end_ = here();
    stack_.pop_back();
    if (stack_.empty()) root_done_ = true;
    return true;
  }

  std::string_view text_;
  // This reference is valid only during parse(), which owns the counter.
  const std::size_t& consumed_;
  std::size_t max_depth_;
  Value root_;
  bool root_done_ = false;
  // These point into root_ and into parents' children_ vectors; they are innermost last.
  std::vector<Value*> stack_;
  std::optional<AppError> error_;
  // The cache for position_of: bytes scanned so far, the current line, and the offset where that
  // line starts.
  std::size_t counted_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
};

Result<Value> parse(std::string_view text, ParseOptions options) {
  // nlohmann skips a byte-order mark silently; our files must not start with one.
  if (text.starts_with("\xEF\xBB\xBF")) return fail(error_at("expected value", Position{1, 1}));
  // Shared by both iterators and the builder, this counts the bytes the lexer has read.
  std::size_t consumed = 0;
  TreeBuilder builder{text, consumed, options.max_depth};
  CountingIterator first{text.data(), &consumed};
  CountingIterator last{text.data() + text.size(), &consumed};
  // strict mode makes nlohmann require the end of input after the value, and ignore_comments=false
  // makes comments syntax errors.
  const bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  auto result = builder.finish();
  // If nlohmann fails without any builder callback having recorded an error, the result still
  // becomes a failure rather than a success.
  if (!ok && result) return fail(AppError::serialization("syntax error"));
  // nlohmann's lexer takes a NUL byte for the end of input: whatever follows a complete value
  // and a NUL would be accepted unseen. A NUL there is a trailing byte like any other.
  if (result && (consumed < text.size() || (consumed > 0 && text[consumed - 1] == '\0'))) {
    const std::string_view read = text.substr(0, consumed);
    // The line and column are computed from the bytes read, as position_of does: the column counts
    // bytes after the last line feed, and lines count from 1.
    const std::size_t line_start = read.rfind('\n') == std::string_view::npos ? 0 : read.rfind('\n') + 1;
    const auto line = static_cast<std::uint32_t>(1 + std::count(read.begin(), read.end(), '\n'));
    return fail(error_at("trailing characters", Position{line, static_cast<std::uint32_t>(consumed - line_start)}));
  }
  return result;
}

AppError error_at(std::string_view what, Position at) { return AppError::serialization(with_position(what, at)); }

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::Type::null: return "null";
    case Value::Type::boolean: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::integer:
      // The sign is put in front of the magnitude, so -5 reads "integer `-5`".
      return std::string{"integer `"} + (value.is_negative() ? "-" : "") + std::to_string(value.magnitude()) + "`";
    case Value::Type::floating: return "floating point `" + value.text() + "`";
    case Value::Type::string: return "string";
    case Value::Type::array: return "sequence";
    case Value::Type::object: return "map";
  }
  return "value";
}

AppError type_error(const Value& value, std::string_view expected) {
  // The error points at the end of the offending value.
  return error_at("invalid type: " + describe(value) + ", expected " + std::string{expected}, value.end());
}

namespace {

template <class Int>
Result<Int> read_unsigned(const Value& value, std::string_view name) {
  // A non-integer is a type error ("invalid type: floating point `1.0`, expected u16"). A negative
  // or too-large integer is a value error: 70000 gives "invalid value: integer `70000`, expected
  // u16".
  if (value.type() != Value::Type::integer) return fail(type_error(value, name));
  if (value.is_negative() || value.magnitude() > std::numeric_limits<Int>::max()) {
    return fail(error_at("invalid value: " + describe(value) + ", expected " + std::string{name}, value.end()));
  }
  return static_cast<Int>(value.magnitude());
}

// Produces "`a`, `b`" for the names a and b, and an empty string for no names.
std::string name_list(std::span<const std::string_view> names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += ", ";
    // Appended piece by piece: no temporary strings, and g++ 12 at -O3 reads the
    // insert-at-front of `"`" + std::string` as an overlapping copy (-Wrestrict).
    list += '`';
    list += names[i];
    list += '`';
  }
  return list;
}

}  // namespace

Result<bool> read_bool(const Value& value) {
  if (value.type() != Value::Type::boolean) return fail(type_error(value, "a boolean"));
  return value.as_bool();
}

Result<std::string> read_string(const Value& value) {
  if (value.type() != Value::Type::string) return fail(type_error(value, "a string"));
  return value.text();
}

Result<std::uint16_t> read_u16(const Value& value) { return read_unsigned<std::uint16_t>(value, "u16"); }
Result<std::uint32_t> read_u32(const Value& value) { return read_unsigned<std::uint32_t>(value, "u32"); }
Result<std::uint64_t> read_u64(const Value& value) { return read_unsigned<std::uint64_t>(value, "u64"); }

Result<std::int64_t> read_i64(const Value& value) {
  if (value.type() != Value::Type::integer) return fail(type_error(value, "i64"));
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!value.is_negative()) {
    if (value.magnitude() > kMax)
      return fail(error_at("invalid value: " + describe(value) + ", expected i64", value.end()));
    return static_cast<std::int64_t>(value.magnitude());
  }
  // The parser gives negatives only within the 64-bit range.
  if (value.magnitude() == kMax + 1U) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(value.magnitude());
}

Result<double> read_f64(const Value& value) {
  // Integers are accepted too, converted through as_double.
  if (value.type() != Value::Type::integer && value.type() != Value::Type::floating) {
    return fail(type_error(value, "f64"));
  }
  return value.as_double();
}

// Returns the index of the name that matches exactly; the comparison is case-sensitive.
Result<std::size_t> read_name(const Value& value, std::span<const std::string_view> names) {
  if (value.type() != Value::Type::string) return fail(type_error(value, "one of " + name_list(names)));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (value.text() == names[i]) return i;
  }
  return fail(error_at("unknown variant, expected one of " + name_list(names), value.end()));
}

Result<Record> Record::open(const Value& value, std::string_view type_name, std::span<const std::string_view> fields,
                            RecordForms forms) {
  Record record;
  record.fields_ = fields;
  record.end_ = value.end();
  // There is one slot per declared field, and a slot stays nullptr when its member is absent.
  record.slots_.assign(fields.size(), nullptr);
  if (value.type() == Value::Type::object) {
    const auto& keys = value.keys();
    // Every key is compared with every field name. Keys that match no field are skipped, and a
    // field met a second time is reported where that second key ends.
    for (std::size_t m = 0; m < keys.size(); ++m) {
      for (std::size_t f = 0; f < fields.size(); ++f) {
        if (keys[m] != fields[f]) continue;
        if (record.slots_[f] != nullptr) {
          return fail(error_at("duplicate field `" + std::string{fields[f]} + "`", value.key_ends()[m]));
        }
        record.slots_[f] = &value.children()[m];
        break;
      }
    }
    return record;
  }
  if (value.type() == Value::Type::array && forms == RecordForms::object_or_array) {
    const auto& items = value.children();
    // The array form is positional and must match the field count exactly: two items for three
    // fields give "invalid length 2, expected <type_name> with 3 elements".
    if (items.size() != fields.size()) {
      return fail(error_at("invalid length " + std::to_string(items.size()) + ", expected " + std::string{type_name} +
                               " with " + std::to_string(fields.size()) + " elements",
                           value.end()));
    }
    for (std::size_t f = 0; f < fields.size(); ++f) record.slots_[f] = &items[f];
    return record;
  }
  // Scalars land here, and so do arrays when only the object form is allowed.
  return fail(type_error(value, type_name));
}

Result<const Value*> Record::required(std::size_t field) const {
  // `field` must be below the number of declared fields. A missing member is reported at the
  // record's own end position.
  if (slots_[field] == nullptr) return fail(error_at("missing field `" + std::string{fields_[field]} + "`", end_));
  return slots_[field];
}

const Value* Record::non_null(std::size_t field) const {
  const Value* value = slots_[field];
  // An explicit null is treated the same as an absent member.
  return value != nullptr && !value->is_null() ? value : nullptr;
}

}  // namespace velno::json
