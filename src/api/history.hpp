// The service's dictation history: its four records with their JSON forms, the query of a
// page, and the three service calls (a page, the statistics, the delete of one dictation).
// The commands around them live in api/mod. Every call blocks: run it off the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "error.hpp"

namespace velno::api {

struct HistoryItem {
  std::string id;
  std::string created_at;  // RFC 3339, UTC
  std::string text;
  std::string status;  // the service's own, passed through
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::int64_t> latency_ms;  // may be negative
  friend bool operator==(const HistoryItem&, const HistoryItem&) = default;
};

struct HistoryPage {
  std::vector<HistoryItem> items;
  std::optional<std::string> next_before;  // none: no further page
  friend bool operator==(const HistoryPage&, const HistoryPage&) = default;
};

struct HistoryDay {
  std::string date;  // YYYY-MM-DD in the requested time zone
  std::uint64_t words = 0;
  std::uint64_t duration_ms = 0;
  std::uint64_t count = 0;
  friend bool operator==(const HistoryDay&, const HistoryDay&) = default;
};

struct HistoryStats {
  std::uint64_t count = 0;
  std::uint64_t total_duration_ms = 0;
  std::uint64_t total_words = 0;
  double avg_wpm = 0.0;
  std::uint32_t current_streak_days = 0;
  std::uint32_t longest_streak_days = 0;
  std::uint64_t time_saved_vs_typing_ms = 0;
  std::vector<HistoryDay> words_per_day;
  friend bool operator==(const HistoryStats&, const HistoryStats&) = default;
};

/// Decoding: members by name or the array form (every element present, optional ones as
/// null); `Serialization` with the reader's text on any failure.
Result<HistoryPage> decode_history_page(std::string_view body);
Result<HistoryStats> decode_history_stats(std::string_view body);

/// Compact JSON, members in declared order, absent optionals as null.
std::string to_json(const HistoryPage& page);
std::string to_json(const HistoryStats& stats);

/// "limit=<n>[&before=<cursor>][&q=<text>]", form-urlencoded; a given text is kept even
/// when empty.
std::string history_query(std::uint32_t limit, const std::optional<std::string>& before,
                          const std::optional<std::string>& q);

/// GET "/v1/history?<query>", decoded as HistoryPage ("leer el historial").
Result<HistoryPage> fetch_history_page(ApiClient& client, const Secret& access_token, std::uint32_t limit,
                                       const std::optional<std::string>& before, const std::optional<std::string>& q);
/// GET "/v1/history/stats?tz=<tz>", decoded as HistoryStats ("leer las analíticas").
Result<HistoryStats> fetch_history_stats(ApiClient& client, const Secret& access_token, std::string_view tz);
/// DELETE "/v1/history/<id>" ("borrar el dictado"). An empty id is refused without a
/// request, with the answer of a 404.
Result<void> delete_history_item(ApiClient& client, const Secret& access_token, std::string_view id);

}  // namespace velno::api
