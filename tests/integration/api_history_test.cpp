// The history commands against the local stand-in: the query as received, paging with the
// cursor, search, statistics counted in a time zone, and deletes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "api/history.hpp"
#include "api/mod.hpp"
#include "integration/service_support.hpp"

namespace velno::api {
namespace {

using fake_service::ScriptedAnswer;
using fake_service::SeedDictation;
using Opt = std::optional<std::string>;

// Account the fixture signs in; history seeded under it is what the signed-in history calls list,
// count and delete.
constexpr const char* kEmail = "ana@example.es";

// Each test starts with two confirmed accounts on the service and a live session for the first, so
// records seeded under the second account must never appear in any answer.
class HistoryTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    service_->add_account({kEmail, "pw", true, true, true, "u_ana"});
    service_->add_account({"bea@example.es", "pw", true, true, true, "u_bea"});
    // Signs in through the real login command, so later history calls carry that session's token;
    // a fatal failure in SetUp makes gtest skip the test body.
    auto info = auth_login(context(), kEmail, "pw");
    ASSERT_TRUE(info) << fmt_app_error(info.error());
    // Login's own sign-in and account read are dropped from the log, so the tests see only their
    // own requests and exact counts hold.
    service_->clear_requests();
  }
  // Runs history_list and decodes its JSON answer; a failed call or an undecodable answer records
  // a non-fatal failure and returns an empty page, so the test goes on and its later expectations
  // fail too.
  HistoryPage list(std::uint32_t limit, Opt before = std::nullopt, Opt q = std::nullopt) {
    auto answer = history_list(context(), limit, before, q);
    EXPECT_TRUE(answer) << fmt_app_error(answer.error());
    if (!answer) return {};
    auto page = decode_history_page(*answer);
    EXPECT_TRUE(page) << *answer;
    return page ? *page : HistoryPage{};
  }
  // Keeps only the texts, in page order, so expectations also pin down the newest-first ordering.
  static std::vector<std::string> texts(const HistoryPage& page) {
    std::vector<std::string> out;
    for (const auto& item : page.items) out.push_back(item.text);
    return out;
  }
};

// Pins the exact request for each mix of limit, cursor and search, both as the raw target and as
// the pairs the service decodes, so the encoding of spaces, accents, colons and a literal plus
// cannot drift.
TEST_F(HistoryTest, QueryAsReceived) {
  struct Row {
    const char* name;
    std::uint32_t limit;
    Opt before;
    Opt q;
    const char* target;
    std::vector<std::pair<std::string, std::string>> pairs;  // as the service decodes them
  };
  // An empty q is still sent as "q=" rather than dropped, parameters always go out as limit,
  // before, q, and a plus in the search is sent as %2B so the service does not read it back as a
  // space.
  const Row rows[] = {
      {"first page", 30, {}, {}, "/v1/history?limit=30", {{"limit", "30"}}},
      {"search",
       30,
       {},
       "café con leche",
       "/v1/history?limit=30&q=caf%C3%A9+con+leche",
       {{"limit", "30"}, {"q", "café con leche"}}},
      {"next page",
       30,
       "2025-01-02T03:04:05.123Z",
       {},
       "/v1/history?limit=30&before=2025-01-02T03%3A04%3A05.123Z",
       {{"limit", "30"}, {"before", "2025-01-02T03:04:05.123Z"}}},
      {"empty search kept", 5, {}, "", "/v1/history?limit=5&q=", {{"limit", "5"}, {"q", ""}}},
      {"both, in order",
       5,
       "2025-01-02T03:04:05Z",
       "a+b",
       "/v1/history?limit=5&before=2025-01-02T03%3A04%3A05Z&q=a%2Bb",
       {{"limit", "5"}, {"before", "2025-01-02T03:04:05Z"}, {"q", "a+b"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared per row so that sent holds only this row's request.
    service_->clear_requests();
    (void)history_list(context(), row.limit, row.before, row.q);
    const auto sent = service_->requests();
    // One request per call: a signed-in history_list sends no refresh or retry first.
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, row.target);
    EXPECT_EQ(sent[0].query, row.pairs);
    // A GET here carries neither a body nor a Content-Type header.
    EXPECT_EQ(sent[0].body, "");
    EXPECT_EQ(sent[0].header("Content-Type"), std::nullopt);
  }
  service_->clear_requests();
  ASSERT_TRUE(history_stats(context(), "Europe/Madrid"));
  // The time-zone name is query-encoded as well: its slash becomes %2F.
  EXPECT_EQ(service_->requests().at(0).target, "/v1/history/stats?tz=Europe%2FMadrid");
}

TEST_F(HistoryTest, PagesFollowTheCursorAndSearchFilters) {
  // Five records one day apart; only the even ones contain "Café", which the search cases rely on.
  std::vector<SeedDictation> seeds;
  for (int i = 1; i <= 5; ++i) {
    seeds.push_back({"dictado " + std::to_string(i) + (i % 2 == 0 ? " Café" : ""),
                     "2025-03-0" + std::to_string(i) + "T10:00:00.000Z"});
  }
  ASSERT_TRUE(service_->add_history(kEmail, seeds));
  ASSERT_TRUE(service_->add_history("bea@example.es", {{"de otra cuenta", "2025-03-09T10:00:00Z"}}));

  // With limit 2 the page holds the two newest records, and next_before is the created_at of the
  // last one returned, which is the cursor for the next page.
  const HistoryPage first = list(2);
  EXPECT_EQ(texts(first), (std::vector<std::string>{"dictado 5", "dictado 4 Café"}));
  EXPECT_EQ(first.next_before, "2025-03-04T10:00:00.000Z");
  const HistoryPage second = list(2, first.next_before);
  EXPECT_EQ(texts(second), (std::vector<std::string>{"dictado 3", "dictado 2 Café"}));
  // Five records at two per page leave one for the third page, which comes back with no cursor.
  const HistoryPage last = list(2, second.next_before);
  EXPECT_EQ(texts(last), (std::vector<std::string>{"dictado 1"}));
  EXPECT_EQ(last.next_before, std::nullopt);

  // The search ignores case: the lower-case query finds both records with "Café", still newest
  // first.
  EXPECT_EQ(texts(list(30, std::nullopt, "café")), (std::vector<std::string>{"dictado 4 Café", "dictado 2 Café"}));
  EXPECT_EQ(texts(list(30, std::nullopt, "")).size(), 5U) << "an empty search matches everything";
  // A limit of zero is accepted and yields no items rather than an error.
  EXPECT_TRUE(list(0).items.empty());

  // The answer passes the service's records through, with the members in declared order.
  auto raw = history_list(context(), 1, std::nullopt, std::nullopt);
  ASSERT_TRUE(raw);
  // With limit 1 the page is full, so a cursor is present; provider, model and latency come back
  // as null, and the id is taken from the earlier page because the service assigns it.
  EXPECT_EQ(*raw, R"({"items":[{"id":")" + first.items[0].id +
                      R"(","created_at":"2025-03-05T10:00:00.000Z","text":"dictado 5","status":"done",)"
                      R"("provider":null,"model":null,"latency_ms":null}],"next_before":"2025-03-05T10:00:00.000Z"})");
}

// Words are counted per record as 3, 2 and 1, so the total is 6; durations add to 120000 ms, which
// is two minutes, giving 3.0 words per minute in both zones.
TEST_F(HistoryTest, StatisticsCountDaysInTheRequestedZone) {
  // 23:30 UTC is already the next day in Madrid (UTC+1 in winter).
  ASSERT_TRUE(service_->add_history(kEmail, {
                                                {"uno dos tres", "2025-01-10T23:30:00Z", 60000},
                                                {"cuatro cinco", "2025-01-11T09:00:00Z", 30000},
                                                {"seis", "2025-01-13T12:00:00Z", 30000},
                                            }));
  auto in_utc = history_stats(context(), "UTC");
  auto in_madrid = history_stats(context(), "Europe/Madrid");
  ASSERT_TRUE(in_utc && in_madrid);
  EXPECT_EQ(*in_utc, R"({"count":3,"total_duration_ms":120000,"total_words":6,"avg_wpm":3.0,"current_streak_days":0,)"
                     R"("longest_streak_days":2,"time_saved_vs_typing_ms":0,"words_per_day":[)"
                     R"({"date":"2025-01-10","words":3,"duration_ms":60000,"count":1},)"
                     R"({"date":"2025-01-11","words":2,"duration_ms":30000,"count":1},)"
                     R"({"date":"2025-01-13","words":1,"duration_ms":30000,"count":1}]})");
  // In Madrid the 23:30 record moves to the next day and merges with the 09:00 one: 5 words, 90000
  // ms, count 2. That leaves two days that are not consecutive, so the longest streak drops from 2
  // to 1.
  EXPECT_EQ(*in_madrid,
            R"({"count":3,"total_duration_ms":120000,"total_words":6,"avg_wpm":3.0,"current_streak_days":0,)"
            R"("longest_streak_days":1,"time_saved_vs_typing_ms":0,"words_per_day":[)"
            R"({"date":"2025-01-11","words":5,"duration_ms":90000,"count":2},)"
            R"({"date":"2025-01-13","words":1,"duration_ms":30000,"count":1}]})");

  // An unknown zone name is refused by the service with HTTP 400, and the command reports it as
  // provider unavailable.
  auto unknown = history_stats(context(), "Mars/Olympus");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(fmt_app_error(unknown.error()), "provider unavailable: no se pudo leer las analíticas (HTTP 400)");
}

// "YYYY-MM-DDTHH:MM:SSZ" of `now` minus `days`.
std::string utc_days_before(std::time_t now, int days) {
  // Steps back in whole days of 86400 seconds, keeping the time of day of now.
  const std::time_t t = now - days * 86400;
  std::tm parts{};
  ::gmtime_r(&t, &parts);
  char text[32];
  // 32 bytes is room for the 20-character form and its terminator.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

TEST_F(HistoryTest, TheCurrentStreakEndsTodayOrYesterday) {
  // Still two should midnight pass between the seeds and the request: the streak may end
  // yesterday.
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // Seeds five days, one day and zero days back: the last two are consecutive days, giving both
  // streaks 2, and three distinct days give three words_per_day entries.
  ASSERT_TRUE(service_->add_history(
      kEmail, {{"a", utc_days_before(now, 5)}, {"b", utc_days_before(now, 1)}, {"c", utc_days_before(now, 0)}}));
  auto stats = history_stats(context(), "UTC");
  ASSERT_TRUE(stats);
  auto decoded = decode_history_stats(*stats);
  ASSERT_TRUE(decoded) << *stats;
  EXPECT_EQ(decoded->current_streak_days, 2U);
  EXPECT_EQ(decoded->longest_streak_days, 2U);
  EXPECT_EQ(decoded->words_per_day.size(), 3U);
}

TEST_F(HistoryTest, DeleteRemovesOneDictation) {
  ASSERT_TRUE(service_->add_history(kEmail, {{"a", "2025-03-01T10:00:00Z"}, {"b", "2025-03-02T10:00:00Z"}}));
  // Newest first, so items[1] is the older record; deleting it must leave only the newer one.
  const HistoryPage page = list(10);
  ASSERT_EQ(page.items.size(), 2U);
  auto deleted = history_delete(context(), page.items[1].id);
  ASSERT_TRUE(deleted);
  // A successful delete answers with the JSON literal null.
  EXPECT_EQ(*deleted, "null");
  EXPECT_EQ(texts(list(10)), (std::vector<std::string>{"b"}));

  // The same id again does reach the service, and the answer comes back as a conflict carrying the
  // service's message unchanged.
  auto again = history_delete(context(), page.items[1].id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::conflict);
  EXPECT_EQ(fmt_app_error(again.error()), "Ese dictado ya no existe") << "the service's own detail";

  // "stats" as an id is a dictation id like any other, never the statistics.
  auto stats_id = history_delete(context(), "stats");
  ASSERT_FALSE(stats_id);
  EXPECT_EQ(fmt_app_error(stats_id.error()), "Ese dictado ya no existe");
  // The id is sent as its own path segment, so this request names a dictation called "stats" and
  // does not turn into the statistics route.
  EXPECT_EQ(service_->requests().back().segments, (std::vector<std::string>{"v1", "history", "stats"}));
}

// history_delete refuses an empty id itself: it reports a conflict with its own message, sends
// nothing, and the record stays.
TEST_F(HistoryTest, AnEmptyIdIsRefusedWithoutARequest) {
  ASSERT_TRUE(service_->add_history(kEmail, {{"a", "2025-03-01T10:00:00Z"}}));
  service_->clear_requests();
  auto result = history_delete(context(), "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::conflict);
  EXPECT_EQ(fmt_app_error(result.error()), "No se encontró el elemento (quizá ya no existe)");
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_EQ(list(10).items.size(), 1U);
}

TEST_F(HistoryTest, TheServicesFormsDecode) {
  ScriptedAnswer answer;
  answer.method = "GET";
  answer.path = "/v1/history";
  // The items come as an array of [items, next_before], one item as seven positional fields and
  // one as an object with an unknown member. All of them are re-encoded as the usual object form,
  // with missing members as null and a negative latency passed through.
  answer.body = R"([[["h1","2025-01-02T03:04:05Z","hola","done",null,null,-3],{"id":"h2","created_at":"t","text":"y",)"
                R"("status":"failed","provider":"openai","extra":{}}],"2025-01-02T03:04:05Z"])";
  service_->script(answer);
  auto page = history_list(context(), 30, std::nullopt, std::nullopt);
  ASSERT_TRUE(page) << fmt_app_error(page.error());
  EXPECT_EQ(*page,
            R"({"items":[{"id":"h1","created_at":"2025-01-02T03:04:05Z","text":"hola","status":"done","provider":null,)"
            R"("model":null,"latency_ms":-3},{"id":"h2","created_at":"t","text":"y","status":"failed",)"
            R"("provider":"openai","model":null,"latency_ms":null}],"next_before":"2025-01-02T03:04:05Z"})");

  // An item array with only six fields is refused rather than padded with nulls, and the error is
  // reported as unexpected.
  answer.body = R"({"items":[["h1","t","x","done",null,null]]})";
  service_->script(answer);
  auto short_item = history_list(context(), 30, std::nullopt, std::nullopt);
  ASSERT_FALSE(short_item);
  EXPECT_THAT(fmt_app_error(short_item.error()), ::testing::StartsWith("unexpected: http: "));

  answer.path = "/v1/history/stats";
  // A negative count in the statistics fails decoding the same way.
  answer.body = R"({"count":-1,"total_duration_ms":0,"total_words":0,"avg_wpm":0,"current_streak_days":0,)"
                R"("longest_streak_days":0,"time_saved_vs_typing_ms":0,"words_per_day":[]})";
  service_->script(answer);
  auto negative = history_stats(context(), "UTC");
  ASSERT_FALSE(negative);
  EXPECT_THAT(fmt_app_error(negative.error()), ::testing::StartsWith("unexpected: http: "));
}

}  // namespace
}  // namespace velno::api
