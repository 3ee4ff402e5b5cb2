/*
 * Decodes and encodes the history records and makes the three history requests. Each reader opens
 * a record from a fixed member list, either by name or in the array form. It then fills a struct
 * through detail::Members, where each index points into that list, and the list readers apply the
 * item readers to every element. The writers emit the same members in the same order, with absent
 * optionals as null. The fetch functions build the path and query, send with the bearer token, and
 * pass the answer to decode_answer or check_answer along with a context for the error text.
 */
#include "api/history.hpp"

#include <array>

#include "api/record_io.hpp"

namespace velno::api {

namespace {

using json::RecordForms;

constexpr std::string_view kListContext = "leer el historial";
constexpr std::string_view kStatsContext = "leer las analíticas";
constexpr std::string_view kDeleteContext = "borrar el dictado";

// Each index given to required or optional points into kFields, so the two lists must change
// together; provider, model and latency_ms are optional, while the first four are required.
Result<HistoryItem> read_item(const json::Value& value) {
  static constexpr std::array<std::string_view, 7> kFields{"id",       "created_at", "text",      "status",
                                                           "provider", "model",      "latency_ms"};
  auto record = json::Record::open(value, "struct HistoryItem", kFields, RecordForms::object_or_array);
  if (!record) return fail(record.error());
  HistoryItem out;
  return detail::Members{*record}
      .required(out.id, 0, json::read_string)
      .required(out.created_at, 1, json::read_string)
      .required(out.text, 2, json::read_string)
      .required(out.status, 3, json::read_string)
      .optional(out.provider, 4, json::read_string)
      .optional(out.model, 5, json::read_string)
      .optional(out.latency_ms, 6, json::read_i64)
      .finish(std::move(out));
}

Result<std::vector<HistoryItem>> read_items(const json::Value& value) { return detail::read_list(value, read_item); }

// items must be present; next_before is optional, and its absence marks the last page.
Result<HistoryPage> read_page(const json::Value& value) {
  static constexpr std::array<std::string_view, 2> kFields{"items", "next_before"};
  auto record = json::Record::open(value, "struct HistoryPage", kFields, RecordForms::object_or_array);
  if (!record) return fail(record.error());
  HistoryPage out;
  return detail::Members{*record}
      .required(out.items, 0, read_items)
      .optional(out.next_before, 1, json::read_string)
      .finish(std::move(out));
}

Result<HistoryDay> read_day(const json::Value& value) {
  // All four members are required.
  static constexpr std::array<std::string_view, 4> kFields{"date", "words", "duration_ms", "count"};
  auto record = json::Record::open(value, "struct HistoryDay", kFields, RecordForms::object_or_array);
  if (!record) return fail(record.error());
  HistoryDay out;
  return detail::Members{*record}
      .required(out.date, 0, json::read_string)
      .required(out.words, 1, json::read_u64)
      .required(out.duration_ms, 2, json::read_u64)
      .required(out.count, 3, json::read_u64)
      .finish(std::move(out));
}

Result<std::vector<HistoryDay>> read_days(const json::Value& value) { return detail::read_list(value, read_day); }

// avg_wpm is the only floating-point member and the streaks are 32-bit; words_per_day is read
// element by element through read_day.
Result<HistoryStats> read_stats(const json::Value& value) {
  static constexpr std::array<std::string_view, 8> kFields{"count",
                                                           "total_duration_ms",
                                                           "total_words",
                                                           "avg_wpm",
                                                           "current_streak_days",
                                                           "longest_streak_days",
                                                           "time_saved_vs_typing_ms",
                                                           "words_per_day"};
  auto record = json::Record::open(value, "struct HistoryStats", kFields, RecordForms::object_or_array);
  if (!record) return fail(record.error());
  HistoryStats out;
  return detail::Members{*record}
      .required(out.count, 0, json::read_u64)
      .required(out.total_duration_ms, 1, json::read_u64)
      .required(out.total_words, 2, json::read_u64)
      .required(out.avg_wpm, 3, json::read_f64)
      .required(out.current_streak_days, 4, json::read_u32)
      .required(out.longest_streak_days, 5, json::read_u32)
      .required(out.time_saved_vs_typing_ms, 6, json::read_u64)
      .required(out.words_per_day, 7, read_days)
      .finish(std::move(out));
}

// latency_ms writes null itself when absent, so its key stays present just like the optional
// strings.
void write_item(json::Writer& w, const HistoryItem& item) {
  w.begin_object();
  w.key("id").string(item.id);
  w.key("created_at").string(item.created_at);
  w.key("text").string(item.text);
  w.key("status").string(item.status);
  w.key("provider").optional_string(item.provider);
  w.key("model").optional_string(item.model);
  w.key("latency_ms");
  if (item.latency_ms) {
    w.number(*item.latency_ms);
  } else {
    w.null();
  }
  w.end_object();
}

void write_day(json::Writer& w, const HistoryDay& day) {
  w.begin_object();
  w.key("date").string(day.date);
  w.key("words").number(day.words);
  w.key("duration_ms").number(day.duration_ms);
  w.key("count").number(day.count);
  w.end_object();
}

}  // namespace

// Both decoders go through detail::decode_body with their record reader, and decode_answer passes
// each one the whole body of a 2xx.
Result<HistoryPage> decode_history_page(std::string_view body) { return detail::decode_body(body, read_page); }
Result<HistoryStats> decode_history_stats(std::string_view body) { return detail::decode_body(body, read_stats); }

namespace {

// items is always written, as [] when empty, and next_before is null on the last page.
void write_page(json::Writer& w, const HistoryPage& page) {
  w.begin_object();
  w.key("items").begin_array();
  for (const HistoryItem& item : page.items) write_item(w, item);
  w.end_array();
  w.key("next_before").optional_string(page.next_before);
  w.end_object();
}

void write_stats(json::Writer& w, const HistoryStats& stats) {
  w.begin_object();
  w.key("count").number(stats.count);
  w.key("total_duration_ms").number(stats.total_duration_ms);
  w.key("total_words").number(stats.total_words);
  w.key("avg_wpm").number(stats.avg_wpm);
  w.key("current_streak_days").number(stats.current_streak_days);
  w.key("longest_streak_days").number(stats.longest_streak_days);
  w.key("time_saved_vs_typing_ms").number(stats.time_saved_vs_typing_ms);
  w.key("words_per_day").begin_array();
  for (const HistoryDay& day : stats.words_per_day) write_day(w, day);
  w.end_array();
  w.end_object();
}

}  // namespace

// These give the same member order and null handling that the readers accept.
std::string to_json(const HistoryPage& page) { return detail::write_one(page, write_page); }
std::string to_json(const HistoryStats& stats) { return detail::write_one(stats, write_stats); }

// limit always comes first, then before and q in that order; for example, limit 20, no cursor and
// q "a b" give "limit=20&q=a+b", while an empty q gives "limit=20&q=".
std::string history_query(std::uint32_t limit, const std::optional<std::string>& before,
                          const std::optional<std::string>& q) {
  std::vector<std::pair<std::string, std::string>> pairs{{"limit", std::to_string(limit)}};
  if (before) pairs.emplace_back("before", *before);
  if (q) pairs.emplace_back("q", *q);
  return form_urlencode(pairs);
}

Result<HistoryPage> fetch_history_page(ApiClient& client, const Secret& access_token, std::uint32_t limit,
                                       const std::optional<std::string>& before, const std::optional<std::string>& q) {
  // The query is appended as built, so history_query's form encoding is the only encoding applied.
  auto sent = client.send(Method::get, "/v1/history?" + history_query(limit, before, q), &access_token);
  return decode_answer(sent, kListContext, decode_history_page);
}

// The zone is form-encoded, so "America/Bogota" is sent as "America%2FBogota".
Result<HistoryStats> fetch_history_stats(ApiClient& client, const Secret& access_token, std::string_view tz) {
  auto sent = client.send(Method::get, "/v1/history/stats?" + form_urlencode({{"tz", std::string{tz}}}), &access_token);
  return decode_answer(sent, kStatsContext, decode_history_stats);
}

// An empty id is refused before any request, so it can never become a DELETE of "/v1/history/"
// itself; a 2xx body is ignored and other statuses go through map_status_error.
Result<void> delete_history_item(ApiClient& client, const Secret& access_token, std::string_view id) {
  auto path = item_path("/v1/history/", id);
  if (!path) return fail(path.error());
  return check_answer(client.send(Method::del, *path, &access_token), kDeleteContext);
}

}  // namespace velno::api
