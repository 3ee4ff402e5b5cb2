/*
 * Tests the history API's request query and its two response decoders. history_query builds the
 * form-encoded query for a page request. decode_history_page and decode_history_stats accept
 * either an object or a positional array form, reject malformed input, and are checked by
 * serializing the result with to_json into one canonical object form.
 */
#include "api/history.hpp"

#include <gtest/gtest.h>

namespace velno::api {
namespace {

// Pairs come out as limit, then before, then q, each only when present. Empty strings are kept as
// empty values and nothing is trimmed. Spaces become "+" and ':', '&' and '=' are percent-escaped,
// e.g. "café con leche" gives "caf%C3%A9+con+leche".
TEST(HistoryQuery, PairsInOrderFormEncoded) {
  using Opt = std::optional<std::string>;
  struct Row {
    const char* name;
    std::uint32_t limit;
    Opt before;
    Opt q;
    const char* query;
  };
  const Row rows[] = {
      {"limit alone", 30, std::nullopt, std::nullopt, "limit=30"},
      {"search text", 30, std::nullopt, "café con leche", "limit=30&q=caf%C3%A9+con+leche"},
      {"cursor", 30, "2025-01-02T03:04:05.123Z", std::nullopt, "limit=30&before=2025-01-02T03%3A04%3A05.123Z"},
      {"both, cursor first", 5, "2025-01-02T03:04:05Z", "a&b=c", "limit=5&before=2025-01-02T03%3A04%3A05Z&q=a%26b%3Dc"},
      {"empty texts are kept", 0, "", "", "limit=0&before=&q="},
      {"untrimmed", 4294967295U, std::nullopt, " x ", "limit=4294967295&q=+x+"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(history_query(row.limit, row.before, row.q), row.query);
  }
}

// A page is an object or a two-element array [items, next_before]. Each item is an object or a
// seven-element array in the order id, created_at, text, status, provider, model, latency_ms.
// Missing optional members become null and unknown members are ignored. latency_ms must be an
// integer within signed 64-bit range.
TEST(HistoryPage, DecodingForms) {
  struct Row {
    const char* name;
    const char* body;
    const char* answer;  // nullptr: a decoding failure
  };
  const Row rows[] = {
      {"object with every member",
       R"({"items":[{"id":"h1","created_at":"2025-01-02T03:04:05Z","text":"hola","status":"done","provider":"groq","model":"m","latency_ms":12}],"next_before":"2025-01-02T03:04:05Z"})",
       R"({"items":[{"id":"h1","created_at":"2025-01-02T03:04:05Z","text":"hola","status":"done","provider":"groq","model":"m","latency_ms":12}],"next_before":"2025-01-02T03:04:05Z"})"},
      {"next_before absent", R"({"items":[]})", R"({"items":[],"next_before":null})"},
      {"next_before null", R"({"items":[],"next_before":null})", R"({"items":[],"next_before":null})"},
      {"item as an array of 7 with nulls", R"({"items":[["h1","t","x","done",null,null,null]]})",
       R"({"items":[{"id":"h1","created_at":"t","text":"x","status":"done","provider":null,"model":null,"latency_ms":null}],"next_before":null})"},
      {"page as an array, items of both forms",
       R"([[["h1","t","x","s",null,"m",-5],{"status":"s","text":"y","created_at":"u","id":"h2","extra":true}],null])",
       R"({"items":[{"id":"h1","created_at":"t","text":"x","status":"s","provider":null,"model":"m","latency_ms":-5},{"id":"h2","created_at":"u","text":"y","status":"s","provider":null,"model":null,"latency_ms":null}],"next_before":null})"},
      {"negative latency",
       R"({"items":[{"id":"h","created_at":"t","text":"x","status":"s","latency_ms":-9223372036854775808}]})",
       R"({"items":[{"id":"h","created_at":"t","text":"x","status":"s","provider":null,"model":null,"latency_ms":-9223372036854775808}],"next_before":null})"},
      {"item array of 6", R"({"items":[["h1","t","x","done",null,null]]})", nullptr},
      {"item array of 8", R"({"items":[["h1","t","x","done",null,null,null,null]]})", nullptr},
      {"page array of 1", R"([[]])", nullptr},
      {"items missing", R"({"next_before":"x"})", nullptr},
      {"items null", R"({"items":null})", nullptr},
      {"required id null", R"({"items":[{"id":null,"created_at":"t","text":"x","status":"s"}]})", nullptr},
      {"fractional latency", R"({"items":[{"id":"h","created_at":"t","text":"x","status":"s","latency_ms":1.5}]})",
       nullptr},
      {"latency beyond i64",
       R"({"items":[{"id":"h","created_at":"t","text":"x","status":"s","latency_ms":9223372036854775808}]})", nullptr},
      {"id as a number", R"({"items":[{"id":7,"created_at":"t","text":"x","status":"s"}]})", nullptr},
      {"member twice", R"({"items":[],"items":[]})", nullptr},
      {"not JSON", "<html>", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto page = decode_history_page(row.body);
    // Rows without an expected answer only check that decoding failed.
    if (row.answer == nullptr) {
      EXPECT_FALSE(page);
      continue;
    }
    // ASSERT stops the row before the error-holding result is dereferenced, and prints the
    // decoder's detail text.
    ASSERT_TRUE(page) << page.error().detail();
    EXPECT_EQ(to_json(*page), row.answer);
  }
}

// Stats are an object or an eight-element array in field order. Each day is an object or a
// four-element array [date, words, duration_ms, count]. Counts are unsigned integers: negative,
// fractional and even 2.0 are rejected, and a streak above the 32-bit limit fails. words_per_day
// is required.
TEST(HistoryStats, DecodingForms) {
  constexpr const char* kFull =
      R"({"count":3,"total_duration_ms":90000,"total_words":150,"avg_wpm":100.5,"current_streak_days":2,"longest_streak_days":4,"time_saved_vs_typing_ms":135000,"words_per_day":[{"date":"2025-01-02","words":100,"duration_ms":60000,"count":2},{"date":"2025-01-03","words":50,"duration_ms":30000,"count":1}]})";
  struct Row {
    const char* name;
    const char* body;
    const char* answer;  // nullptr: a decoding failure
  };
  const Row rows[] = {
      {"object", kFull, kFull},
      {"array form, days of both forms",
       R"([3,90000,150,100.5,2,4,135000,[["2025-01-02",100,60000,2],{"count":1,"duration_ms":30000,"words":50,"date":"2025-01-03"}]])",
       kFull},
      {"integral average", R"([0,0,0,12,0,0,0,[]])",
       R"({"count":0,"total_duration_ms":0,"total_words":0,"avg_wpm":12.0,"current_streak_days":0,"longest_streak_days":0,"time_saved_vs_typing_ms":0,"words_per_day":[]})"},
      {"count negative", R"([-1,0,0,0,0,0,0,[]])", nullptr},
      {"count fractional", R"([1.5,0,0,0,0,0,0,[]])", nullptr},
      {"count 2.0", R"([2.0,0,0,0,0,0,0,[]])", nullptr},
      {"streak beyond u32", R"([0,0,0,0,4294967296,0,0,[]])", nullptr},
      {"words_per_day missing",
       R"({"count":0,"total_duration_ms":0,"total_words":0,"avg_wpm":0,"current_streak_days":0,"longest_streak_days":0,"time_saved_vs_typing_ms":0})",
       nullptr},
      {"array of 7", R"([0,0,0,0,0,0,0])", nullptr},
      {"day array of 3", R"([0,0,0,0,0,0,0,[["2025-01-02",1,1]]])", nullptr},
      {"day words negative", R"([0,0,0,0,0,0,0,[["2025-01-02",-1,1,1]]])", nullptr},
      {"average as text", R"([0,0,0,"1",0,0,0,[]])", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto stats = decode_history_stats(row.body);
    if (row.answer == nullptr) {
      EXPECT_FALSE(stats);
      continue;
    }
    ASSERT_TRUE(stats) << stats.error().detail();
    EXPECT_EQ(to_json(*stats), row.answer);
  }
}

}  // namespace
}  // namespace velno::api
