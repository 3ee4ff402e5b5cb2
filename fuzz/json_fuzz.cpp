// The strict JSON reader on any bytes. A tree it accepts, the ordered writer writes back
// (compact and pretty) as text that reads as the same tree; a refusal is a text that ends in
// its position and is plain ASCII, so it carries none of the input's bytes. The typed readers
// run on every value and agree with its type.
#include <cstdint>
#include <limits>

#include "common/json.hpp"
#include "fuzz_support.hpp"

namespace {

using velno::fuzz::check;
namespace json = velno::json;

void check_error_text(const velno::AppError& error) {
  const std::string& text = error.detail();
  for (const char c : text)
    check(c >= 0x20 && c < 0x7F, "a reader error holds a byte that is not printable ASCII", text);
  // "... at line L column C"
  const std::size_t at = text.rfind(" at line ");
  check(at != std::string::npos, "a reader error does not end with its position", text);
  const std::size_t column = text.find(" column ", at);
  check(column != std::string::npos && column + 8 < text.size(), "a reader error does not end with its column", text);
  for (std::size_t i = column + 8; i < text.size(); ++i) {
    check(text[i] >= '0' && text[i] <= '9', "a reader error does not end with its column", text);
  }
}

void check_typed_readers(const json::Value& v) {
  const bool integer = v.type() == json::Value::Type::integer;
  const bool number = integer || v.type() == json::Value::Type::floating;
  constexpr auto kI64Max = std::uint64_t{std::numeric_limits<std::int64_t>::max()};

  check(json::read_bool(v).has_value() == (v.type() == json::Value::Type::boolean),
        "read_bool disagrees with the type");
  check(json::read_string(v).has_value() == (v.type() == json::Value::Type::string),
        "read_string disagrees with the type");
  auto f64 = json::read_f64(v);
  check(f64.has_value() == number, "read_f64 disagrees with the type");
  auto u64 = json::read_u64(v);
  check(u64.has_value() == (integer && !v.is_negative()), "read_u64 refuses a non-negative integer");
  if (u64) check(*u64 == v.magnitude(), "read_u64 changes the value");
  auto u32 = json::read_u32(v);
  check(u32.has_value() == (u64 && *u64 <= std::numeric_limits<std::uint32_t>::max()), "read_u32 range");
  auto u16 = json::read_u16(v);
  check(u16.has_value() == (u64 && *u64 <= std::numeric_limits<std::uint16_t>::max()), "read_u16 range");
  auto i64 = json::read_i64(v);
  check(i64.has_value() == (integer && v.magnitude() <= kI64Max + (v.is_negative() ? 1U : 0U)), "read_i64 range");
  if (i64) check(static_cast<double>(*i64) == v.as_double(), "read_i64 changes the value");
  if (auto read = json::read_bool(v); !read) check_error_text(read.error());
  if (auto read = json::read_u32(v); !read) check_error_text(read.error());
  (void)json::describe(v);
  for (const json::Value& child : v.children()) check_typed_readers(child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velno::fuzz::as_text(data, size);
  auto parsed = json::parse(text);
  if (!parsed) {
    check(parsed.error().kind() == velno::ErrorKind::serialization, "a reader failure is not a Serialization error");
    check_error_text(parsed.error());
    return 0;
  }
  for (const auto style : {json::Writer::Style::compact, json::Writer::Style::pretty}) {
    std::string written;
    json::Writer writer{written, style};
    velno::fuzz::write_value(writer, *parsed);
    auto again = json::parse(written);
    check(again.has_value(), "what the writer wrote does not read back", again ? "" : again.error().detail());
    check(velno::fuzz::same_value(*parsed, *again), "what the writer wrote reads back as another tree", written);
  }
  check_typed_readers(*parsed);
  return 0;
}
