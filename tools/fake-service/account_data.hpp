// One account's data on the fake service (its history, personalization and the answers of
// earlier uploads by idempotency key) and the handling of the calls under "/v1/dictate",
// "/v1/history" and "/v1/personalization" over it. Not thread-safe: the service calls it
// under its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_service.hpp"
#include "state_reader.hpp"

namespace velno::fake_service {

using SysMillis = std::chrono::sys_time<std::chrono::milliseconds>;
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

/// A status with its JSON body (empty for 204).
struct Answer {
  int status = 200;
  std::string body;
};

/// "<prefix><n>" ids, unique across the whole service.
struct IdSource {
  std::uint64_t next = 1;
  std::string make(std::string_view prefix) { return std::string{prefix} + std::to_string(next++); }
};

/// RFC 3339 in UTC ("YYYY-MM-DDTHH:MM:SS[.fraction]Z"), to the millisecond; nullopt otherwise.
std::optional<SysMillis> parse_utc(std::string_view text);
/// "YYYY-MM-DDTHH:MM:SS.mmmZ"
std::string format_utc(SysMillis time);

/// What one dictation upload brings, already checked.
struct Upload {
  std::string idempotency_key;
  std::uint64_t duration_ms = 0;
  SysMillis created;  // strictly later than every earlier dictation
  std::uint64_t measured_latency_ms = 0;
};

class AccountData {
 public:
  /// Same key as an earlier upload: that answer again, and no new history item.
  Answer dictate(const Upload& upload, const Transcript& transcript, IdSource& ids);
  Answer list_history(const QueryPairs& query) const;
  Answer history_stats(const QueryPairs& query, SysMillis now) const;
  Answer delete_history(std::string_view id);
  /// `rest`: the decoded path segments after "/v1/personalization".
  Answer personalization(std::string_view method, const std::vector<std::string>& rest, std::string_view body,
                         IdSource& ids);

  void add_dictation(const SeedDictation& seed, SysMillis created, IdSource& ids);
  void add_trait(const SeedTrait& seed, IdSource& ids);

  /// Everything above as one object of the state file, and read back from it; a failure is
  /// left in `reader` (named after `where`).
  void write_state(json::Writer& w) const;
  static AccountData read_state(const json::Value& value, const std::string& where, StateReader& reader);

 private:
  struct Dictation {
    std::string id;
    SysMillis created;
    std::string created_at;
    std::string text;
    std::string status;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::int64_t> latency_ms;
    std::uint64_t duration_ms = 0;
  };
  struct Trait {
    std::string id;
    std::string observacion;
    std::int64_t vitalidad = 4;
  };
  struct Preference {
    std::string id;
    std::string texto;
  };
  struct Entry {
    std::string id;
    std::string form;
    std::optional<std::string> nota;
    std::string origin;
    std::int64_t vitalidad = 2;
  };
  struct Rule {
    std::string id;
    std::string keyword;
    std::string expansion;
    bool enabled = true;
  };

  Answer profile(std::string_view method, std::string_view body);
  Answer traits(std::string_view method, const std::optional<std::string>& id);
  Answer preferences(std::string_view method, const std::optional<std::string>& id, std::string_view body,
                     IdSource& ids);
  Answer dictionary(std::string_view method, const std::optional<std::string>& id, std::string_view body,
                    IdSource& ids);
  Answer injections(std::string_view method, const std::optional<std::string>& id, std::string_view body,
                    IdSource& ids);
  std::string apply_injections(std::string_view text) const;

  std::vector<Dictation> history_;  // oldest first
  std::string profile_;
  std::vector<Trait> traits_;
  std::vector<Preference> preferences_;
  std::vector<Entry> dictionary_;
  std::vector<Rule> injections_;
  std::map<std::string, std::string> answers_by_key_;
};

}  // namespace velno::fake_service
