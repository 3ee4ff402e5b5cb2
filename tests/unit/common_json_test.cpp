/*
 * Checks the JSON layer. The Writer appends compact or pretty text to a caller's string, escapes
 * strings, writes numbers in their shortest form, and writes null for values that JSON cannot
 * hold. The parser keeps every member in order and enforces a nesting limit. Its errors carry line
 * and column but never string contents. Typed readers and Record build on a parsed Value: Record
 * maps the members of an object, or optionally the elements of an array, to declared field
 * indices. Every error is checked through fmt_app_error, which puts "serialization error: " in
 * front.
 */
#include "common/json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

namespace velno::json {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string error_text(const AppError& e) { return fmt_app_error(e); }

// ---------------------------------------------------------------------------------------
// Writer

TEST(JsonWriter, CompactObjectKeepsCallOrder) {
  std::string out;
  Writer w{out};
  // Each call returns the writer, so calls chain. Keys are written in call order, not sorted, and
  // the compact style adds no spaces.
  w.begin_object().key("z").number(std::uint64_t{1}).key("a").begin_array().boolean(true).null().end_array();
  w.key("e").begin_object().end_object().end_object();
  EXPECT_EQ(out, R"({"z":1,"a":[true,null],"e":{}})");
}

TEST(JsonWriter, PrettyFormHasTwoSpaceIndentAndNoFinalNewline) {
  std::string out;
  // In the pretty style each member gets its own line, indented two spaces per depth. A colon is
  // followed by a space, and empty containers stay on one line as "[]".
  Writer w{out, Writer::Style::pretty};
  w.begin_object();
  w.key("version").number(std::uint32_t{1});
  w.key("input_device").null();
  w.key("list").begin_array().number(std::int64_t{-2}).string("x").end_array();
  w.key("empty").begin_array().end_array();
  w.end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"version\": 1,\n"
            "  \"input_device\": null,\n"
            "  \"list\": [\n"
            "    -2,\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"empty\": []\n"
            "}");
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named controls", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls lower-case hex", std::string{"\x01\x1f\0", 3}, R"("\u0001\u001f\u0000")"},
      {"slash and DEL stay raw", "a/b\x7f", "\"a/b\x7f\""},
      {"non-ASCII stays UTF-8", "ñandú ¿qué? 😀", "\"ñandú ¿qué? 😀\""},
      {"stray continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"truncated sequence", "\xC3", "\"\xEF\xBF\xBD\""},
      {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    append_quoted(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonWriter, ShortestNumberForms) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // A float is written at float precision, so 0.1F gives "0.1", not the longer digits of its
  // double value. Whole numbers keep ".0". Exponents have no plus sign or leading zeros, as in
  // "1e20" and "1e-7".
  const Case cases[] = {
      {"float zero", format_shortest(0.0F), "0.0"},
      {"float tenth is not widened to double", format_shortest(0.1F), "0.1"},
      {"float one", format_shortest(1.0F), "1.0"},
      {"float peak", format_shortest(0.73125F), "0.73125"},
      {"float small", format_shortest(1e-7F), "1e-7"},
      {"float negative", format_shortest(-0.5F), "-0.5"},
      {"double integer", format_shortest(12.0), "12.0"},
      {"double fraction", format_shortest(12.5), "12.5"},
      {"double third", format_shortest(1.0 / 3.0), "0.3333333333333333"},
      {"double thousandth", format_shortest(0.001), "0.001"},
      {"double large", format_shortest(1e20), "1e20"},
      {"double large with digits", format_shortest(1.5e300), "1.5e300"},
      {"double tiny", format_shortest(2.5e-10), "2.5e-10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(JsonWriter, ShortestFormsReadBackExactly) {
  // Each shortest form must read back to the same bits. The values include the smallest normal
  // float, the largest float, the smallest double subnormal and the largest double.
  for (float f : {0.1F, 0.2F, 1.0F / 3.0F, 0.999999F, 1e-30F, 3.4e38F, 1.17549435e-38F}) {
    EXPECT_EQ(std::strtof(format_shortest(f).c_str(), nullptr), f) << format_shortest(f);
  }
  for (double d : {0.1, 1.0 / 3.0, 123456.789, 5e-324, 1.7976931348623157e308}) {
    EXPECT_EQ(std::strtod(format_shortest(d).c_str(), nullptr), d) << format_shortest(d);
  }
}

TEST(JsonWriter, NonFiniteNumbersAreNull) {
  std::string out;
  Writer w{out};
  // JSON has no text for NaN or infinity, so the writer puts null in their place, for floats and
  // doubles alike.
  w.begin_array().number(std::numeric_limits<float>::quiet_NaN()).number(std::numeric_limits<double>::infinity());
  w.number(-std::numeric_limits<float>::infinity()).end_array();
  EXPECT_EQ(out, "[null,null,null]");
}

// ---------------------------------------------------------------------------------------
// Parser

TEST(JsonParse, ReadsValuesAndKeepsRepeatedKeys) {
  // Blanks before and after the value are allowed. The repeated key "a" stays as two children in
  // input order, instead of the second replacing the first.
  auto v = parse(" \t\r\n{\"a\": [1, -2, 2.5, \"x\", true, null], \"a\": {}} \n");
  ASSERT_TRUE(v) << error_text(v.error());
  ASSERT_EQ(v->type(), Value::Type::object);
  ASSERT_EQ(v->keys(), (std::vector<std::string>{"a", "a"}));
  const auto& items = v->children()[0].children();
  ASSERT_EQ(items.size(), 6U);
  EXPECT_EQ(items[0].magnitude(), 1U);
  EXPECT_TRUE(items[1].is_negative());
  EXPECT_EQ(items[2].type(), Value::Type::floating);
  EXPECT_EQ(items[2].text(), "2.5");
  EXPECT_EQ(items[3].text(), "x");
  EXPECT_TRUE(items[4].as_bool());
  EXPECT_TRUE(items[5].is_null());
  // find returns the last child with the name, while keys() and children() still show both.
  EXPECT_EQ(v->find("a"), &v->children()[1]);  // the last one wins for plain look-ups
}

TEST(JsonParse, RefusesMalformedInput) {
  struct Case {
    const char* name;
    std::string text;
    std::string message_start;
  };
  const Case cases[] = {
      {"empty", "", "serialization error: EOF while parsing a value at line 1 column 0"},
      {"only blanks", "  \n", "serialization error: EOF while parsing a value at line 2 column 0"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "serialization error: expected value at line 1 column 1"},
      {"trailing text", "{} x", "serialization error: trailing characters at line 1 column 4"},
      {"second value", "{}\n{}", "serialization error: trailing characters at line 2 column 1"},
      {"unterminated object", "{\"a\":1", "serialization error: EOF while parsing a value"},
      {"trailing comma", "{\"a\":1,}", "serialization error: syntax error while parsing object key"},
      {"single quotes", "{'a':1}", "serialization error: syntax error"},
      {"comment", "{} // c", "serialization error: trailing characters"},
      {"bare word", "hola", "serialization error: syntax error while parsing value"},
      {"invalid UTF-8 in string", "\"a\xff\"", "serialization error: syntax error"},
      {"raw control character", "\"a\x01\"", "serialization error: syntax error"},
      {"lone surrogate escape", R"("\ud800")", "serialization error: syntax error"},
      {"number overflow", "1e999", "serialization error: number out of range at line 1 column 5"},
      {"leading zero", "01", "serialization error: "},
      {"NUL then junk", std::string{"{\"a\":1}\0junk", 12},
       "serialization error: trailing characters at line 1 column 8"},
      {"NUL alone after the value", std::string{"{}\n\0", 4},
       "serialization error: trailing characters at line 2 column 1"},
      {"NUL inside an object", std::string{"{\"a\":1\0}", 8}, "serialization error: EOF while parsing a value"},
      {"NUL inside a string", std::string{"\"a\0\"", 4}, "serialization error: syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parse(c.text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind(), ErrorKind::serialization);
    EXPECT_THAT(error_text(v.error()), StartsWith(c.message_start));
  }
}

TEST(JsonParse, ErrorTextsNeverQuoteStringContent) {
  // Each input fails inside or after a string that holds a secret. The message must still give a
  // position, and must not quote any part of the string.
  const std::string secret = "contraseña-secreta";
  const std::string inputs[] = {
      "{\"password\":\"" + secret + "\x01\"}",       // bad control character inside the string
      "{\"password\":\"" + secret + "\xff\"}",       // bad UTF-8 inside the string
      "{\"password\":\"" + secret + "\"} trailing",  // trailing data
      "{\"password\":\"" + secret + "\" \"x\"}",     // missing comma
      "[\"" + secret,                                // unterminated
  };
  for (const auto& text : inputs) {
    auto v = parse(text);
    ASSERT_FALSE(v) << text;
    EXPECT_THAT(error_text(v.error()), Not(HasSubstr("secreta"))) << error_text(v.error());
    EXPECT_THAT(error_text(v.error()), HasSubstr(" at line "));
  }
}

TEST(JsonParse, NestingLimitCountsTheOutermostLevel) {
  // 127 nested arrays parse but 128 fail, so the outermost array counts as a level. An object
  // around 127 arrays is 128 levels and also fails. max_depth sets that same count, so 3 passes
  // and 4 fails.
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(127)));
  auto too_deep = parse(nested(128));
  ASSERT_FALSE(too_deep);
  EXPECT_THAT(error_text(too_deep.error()), StartsWith("serialization error: recursion limit exceeded at line 1"));
  EXPECT_FALSE(parse("{\"a\":" + nested(127) + "}"));
  EXPECT_TRUE(parse(nested(3), ParseOptions{.max_depth = 3}));
  EXPECT_FALSE(parse(nested(4), ParseOptions{.max_depth = 3}));
}

TEST(JsonParse, PositionsPointJustAfterTheToken) {
  auto v = parse("{\n  \"n\": 123,\n  \"s\": \"ab\"\n}");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->children()[0].end().line, 2U);
  EXPECT_EQ(v->children()[0].end().column, 10U);  // after "123", not after the comma
  EXPECT_EQ(v->children()[1].end().line, 3U);
  EXPECT_EQ(v->children()[1].end().column, 11U);
  EXPECT_EQ(v->end().line, 4U);
  EXPECT_EQ(v->end().column, 1U);
}

// ---------------------------------------------------------------------------------------
// Typed readers

Value parsed(std::string_view text) {
  // A parse failure is recorded as a test failure, and the result is a default Value, so the case
  // then goes on to fail on its own read.
  auto v = parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : Value{};
}

TEST(JsonRead, IntegersMustBeWholeAndFitTheirWidth) {
  struct Case {
    const char* name;
    std::string text;
    std::function<Result<std::uint64_t>(const Value&)> read;
    std::optional<std::uint64_t> want;  // nullopt: refused
    std::string message;
  };
  // Widens the narrower readers' results to u64, so every case in the table can share one reader
  // type.
  const auto u16 = [](const Value& v) { return read_u16(v).map([](auto n) { return std::uint64_t{n}; }); };
  const auto u32 = [](const Value& v) { return read_u32(v).map([](auto n) { return std::uint64_t{n}; }); };
  // "-0" reads as zero. A number with a fraction or an exponent is floating even when its value is
  // whole. 18446744073709551616 is too big for u64, so it is kept as floating and read_u64 reports
  // a type error, not an overflow. Messages quote numbers but only name the type of a string.
  const Case cases[] = {
      {"u16 max", "65535", u16, 65535, ""},
      {"u16 overflow", "70000", u16, std::nullopt, "invalid value: integer `70000`, expected u16 at line 1 column 5"},
      {"u32 max", "4294967295", u32, 4294967295U, ""},
      {"u32 overflow", "4294967296", u32, std::nullopt, "invalid value: integer `4294967296`, expected u32"},
      {"negative unsigned", "-1", u32, std::nullopt, "invalid value: integer `-1`, expected u32"},
      {"negative zero reads as zero", "-0", u32, 0, ""},
      {"fraction", "1.0", u32, std::nullopt, "invalid type: floating point `1.0`, expected u32"},
      {"exponent", "1e2", u32, std::nullopt, "invalid type: floating point `1e2`, expected u32"},
      {"string", "\"5\"", u32, std::nullopt, "invalid type: string, expected u32"},
      {"u64 max", "18446744073709551615", read_u64, 18446744073709551615U, ""},
      {"beyond u64", "18446744073709551616", read_u64, std::nullopt, "invalid type: floating point"},
      {"null", "null", read_u64, std::nullopt, "invalid type: null, expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value v = parsed(c.text);
    auto got = c.read(v);
    if (c.want) {
      ASSERT_TRUE(got) << error_text(got.error());
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_THAT(error_text(got.error()), StartsWith("serialization error: " + c.message));
    }
  }
}

TEST(JsonRead, SignedAndFloatingNumbers) {
  // The whole signed range is accepted and 2^63 is refused. read_f64 takes integer text as well,
  // but not a string.
  EXPECT_EQ(read_i64(parsed("-9223372036854775808")).value(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(read_i64(parsed("9223372036854775807")).value(), std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(read_i64(parsed("9223372036854775808")));
  EXPECT_FALSE(read_i64(parsed("2.0")));
  EXPECT_EQ(read_f64(parsed("2")).value(), 2.0);
  EXPECT_EQ(read_f64(parsed("-2.5e1")).value(), -25.0);
  EXPECT_FALSE(read_f64(parsed("\"2\"")));
}

TEST(JsonRead, ScalarTypesAndTheirMessages) {
  EXPECT_EQ(read_bool(parsed("false")).value(), false);
  // The column is just after the value: "0" ends at 1, "[1]" at 3 and "{}" at 2.
  EXPECT_EQ(error_text(read_bool(parsed("0")).error()),
            "serialization error: invalid type: integer `0`, expected a boolean at line 1 column 1");
  EXPECT_EQ(read_string(parsed("\"é\\n\"")).value(), "é\n");
  EXPECT_EQ(error_text(read_string(parsed("[1]")).error()),
            "serialization error: invalid type: sequence, expected a string at line 1 column 3");
  EXPECT_EQ(error_text(read_string(parsed("{}")).error()),
            "serialization error: invalid type: map, expected a string at line 1 column 2");
}

TEST(JsonRead, NamesListTheAcceptedValuesButNotTheGivenOne) {
  constexpr std::array<std::string_view, 3> kThemes{"light", "dark", "system"};
  // Returns the index of the match in the list, here 1 for "dark". Matching is case-sensitive, so
  // "Dark" fails, reported after its closing quote at column 6.
  EXPECT_EQ(read_name(parsed("\"dark\""), kThemes).value(), 1U);
  auto wrong = read_name(parsed("\"Dark\""), kThemes);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(error_text(wrong.error()),
            "serialization error: unknown variant, expected one of `light`, `dark`, `system` at line 1 column 6");
  EXPECT_FALSE(read_name(parsed("null"), kThemes));
}

// Field indices for the Record calls below: 0 is id, 1 is texto and 2 is extra.
constexpr std::array<std::string_view, 3> kFields{"id", "texto", "extra"};

TEST(JsonRecord, MatchesMembersByExactNameAndSkipsOthers) {
  // "Texto" does not match "texto" because names must match exactly. The unknown "otro" appears
  // twice and is skipped. "extra" is absent, so get gives null and optional gives an empty result,
  // not an error.
  const Value v = parsed(R"({"Texto":1,"texto":"hola","otro":{"deep":[1,2]},"id":"7","otro":null})");
  auto record = Record::open(v, "struct Preference", kFields);
  ASSERT_TRUE(record) << error_text(record.error());
  EXPECT_EQ(record->required(0, read_string).value(), "7");
  EXPECT_EQ(record->required(1, read_string).value(), "hola");
  EXPECT_EQ(record->get(2), nullptr);
  EXPECT_EQ(record->optional(2, read_string).value(), std::nullopt);
}

TEST(JsonRecord, RefusesRepeatedMissingAndMistypedMembers) {
  struct Case {
    const char* name;
    std::string text;
    RecordForms forms;
    std::string message;  // from open(), or from required(0) when open succeeds
  };
  const Case cases[] = {
      {"known key twice", R"({"id":"a",
"id":"b"})",
       RecordForms::object, "duplicate field `id` at line 2 column 4"},
      {"missing required", R"({"texto":"x"})", RecordForms::object, "missing field `id` at line 1 column 13"},
      {"not an object", "[]", RecordForms::object,
       "invalid type: sequence, expected struct Preference at line 1 column 2"},
      {"array of wrong length", R"(["a","b"])", RecordForms::object_or_array,
       "invalid length 2, expected struct Preference with 3 elements at line 1 column 9"},
      {"string", "\"x\"", RecordForms::object_or_array,
       "invalid type: string, expected struct Preference at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value v = parsed(c.text);
    auto record = Record::open(v, "struct Preference", kFields, c.forms);
    // When open succeeds, the error comes from reading the first declared field.
    const AppError error = record ? record->required(0).error() : record.error();
    EXPECT_EQ(error_text(error), "serialization error: " + c.message);
  }
}

TEST(JsonRecord, UnknownKeysMayRepeat) {
  const Value v = parsed(R"({"id":"a","x":1,"x":2})");
  // Only declared fields are checked for repeats, so the unknown "x" may appear twice.
  EXPECT_TRUE(Record::open(v, "struct Preference", kFields));
}

TEST(JsonRecord, ArrayFormTakesMembersInDeclaredOrder) {
  // Element i is field i. A null element counts as absent for non_null. The object-only form
  // refuses an array outright.
  const Value v = parsed(R"(["1","hola",null])");
  auto record = Record::open(v, "struct Preference", kFields, RecordForms::object_or_array);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->required(1, read_string).value(), "hola");
  EXPECT_EQ(record->non_null(2), nullptr);
  EXPECT_FALSE(Record::open(v, "struct Preference", kFields, RecordForms::object));
}

TEST(JsonRecord, OptionalMemberMustStillHaveItsType) {
  // A present member of the wrong type makes optional fail, instead of being treated as absent.
  const Value v = parsed(R"({"id":"a","extra":5})");
  auto record = Record::open(v, "struct Preference", kFields);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->optional(2, read_string));
}

}  // namespace
}  // namespace velno::json
