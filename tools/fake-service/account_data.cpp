/*
 * Serves one account's dictation, history and personalization calls over in-memory vectors, and
 * writes that state to JSON and reads it back. dictate runs the enabled injection rules over the
 * transcript to get the final text. It records a history item and caches the answer body under the
 * upload's idempotency key, so a repeated upload gets the same body back. Listing, stats and
 * deletion read or trim history_, which stays oldest first because uploads arrive with rising
 * instants and seeds are inserted in order. personalization routes by the first path segment to
 * one handler per collection, and each handler picks its action from the method and the optional
 * id.
 */
#include "account_data.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "api/personalization.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"

namespace velno::fake_service {

namespace {

// Counted in code points as profile steps through them, not bytes; the 422 message quotes the same
// number, so the two change together.
constexpr std::size_t kProfileLimitChars = 8000;
// Used only for the time-saved figure: words times 1500 ms is what typing them would take, so 300
// words give 450000 ms.
constexpr std::uint64_t kTypingMsPerWord = 1500;  // 40 words per minute

// Every error answer is a one-member JSON object {"detail": text} with the given status.
Answer detail(int status, std::string_view text) {
  std::string out;
  json::Writer{out}.begin_object().key("detail").string(text).end_object();
  return Answer{status, std::move(out)};
}

Answer no_content() { return Answer{204, {}}; }
Answer not_allowed() { return detail(405, "Método no permitido"); }
Answer bad_body() { return detail(400, "Cuerpo no válido"); }

// Body of a 201 answer, {"id": id}, naming the item just created.
Answer created(std::string_view id) {
  std::string out;
  json::Writer{out}.begin_object().key("id").string(id).end_object();
  return Answer{201, std::move(out)};
}

// Folds only A–Z and copies every other byte, UTF-8 included, so the output has the input's exact
// length and byte positions line up with it, which apply_injections relies on.
std::string lower_ascii(std::string_view text) {
  std::string out{text};
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Equality after ASCII folding, so "Hola" and "HOLA" clash but "Ñu" and "ñu" do not.
bool same_text_ignoring_case(std::string_view a, std::string_view b) { return lower_ascii(a) == lower_ascii(b); }

// Linear scan; with a repeated name the first pair wins, and nullptr means the name is absent, not
// that its value is empty.
const std::string* query_value(const QueryPairs& query, std::string_view name) {
  for (const auto& [key, value] : query) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Splits on runs of ASCII whitespace and drops empty pieces, so "  a  b " gives two words; the
// views point into text, which must outlive the result.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
    const std::size_t start = at;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) == 0) ++at;
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

// Letters and digits, UTF-8 bytes included, make up words for the keyword match.
bool is_word_byte(char c) {
  // Casting first keeps std::isalnum's argument in the unsigned char range; bytes at or above 0x80
  // count as word bytes without asking it.
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) != 0;
}

// Fallback when the transcript has no corrected text: raises an ASCII first letter and adds a
// period unless the text already ends in '.', '?' or '!'; "hola mundo" becomes "Hola mundo.", and
// empty input stays empty.
std::string capitalised_sentence(std::string_view raw) {
  std::string out{raw};
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  if (!out.empty() && out.back() != '.' && out.back() != '?' && out.back() != '!') out.push_back('.');
  return out;
}

// Returns end() when no item has the id; every caller checks that before erasing or writing
// members.
template <class Item>
typename std::vector<Item>::iterator find_id(std::vector<Item>& items, std::string_view id) {
  return std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.id == id; });
}

}  // namespace

std::optional<SysMillis> parse_utc(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS, an optional fraction, then "Z".
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text.back() != 'Z') {
    return std::nullopt;
  }
  // Reads exactly `digits` characters from `at`; any non-digit, a sign included, rejects the whole
  // text, and the length check above keeps every offset in range.
  auto number = [&](std::size_t at, std::size_t digits) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2),
             s = number(17, 2);
  // Only hour, minute and second are range-checked here; month and day are left to
  // year_month_day::ok below.
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  int millis = 0;
  // The text between the seconds and the trailing Z: either empty or a dot followed by at least
  // one digit.
  const std::string_view rest = text.substr(19, text.size() - 20);
  if (!rest.empty()) {
    if (rest[0] != '.' || rest.size() < 2) return std::nullopt;
    for (std::size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
      // Only the first three fraction digits count; later ones must still be digits but are
      // dropped, so ".123456" gives 123 ms.
      if (i <= 3) millis = millis * 10 + (rest[i] - '0');
    }
    // Scales a short fraction up to milliseconds: ".5" has size 2, so it multiplies twice and
    // gives 500; ".12" gives 120.
    for (std::size_t i = rest.size(); i <= 3; ++i) millis *= 10;
  }
  const date::year_month_day day{date::year{*y}, date::month{static_cast<unsigned>(*mo)},
                                 date::day{static_cast<unsigned>(*d)}};
  // Rejects impossible dates such as month 13 or day 31 in a 30-day month, which the digit checks
  // let through.
  if (!day.ok()) return std::nullopt;
  return SysMillis{date::sys_days{day}} + std::chrono::hours{*h} + std::chrono::minutes{*mi} +
         std::chrono::seconds{*s} + std::chrono::milliseconds{millis};
}

// With millisecond precision the date library prints three fraction digits, so the output always
// has a form parse_utc accepts.
std::string format_utc(SysMillis time) { return date::format("%FT%TZ", time); }

// ---------------------------------------------------------------------------------------
// Dictation and history

Answer AccountData::dictate(const Upload& upload, const Transcript& transcript, IdSource& ids) {
  // A repeated key returns the stored body with status 200 and touches neither history nor ids, so
  // the answer matches the first one byte for byte.
  if (auto earlier = answers_by_key_.find(upload.idempotency_key); earlier != answers_by_key_.end()) {
    return Answer{200, earlier->second};
  }
  // Injections change only final_text; raw and corrected text go out as the transcript gave them
  // or as capitalised_sentence made them.
  const std::string corrected = transcript.corrected.value_or(capitalised_sentence(transcript.raw));
  const std::string final_text = apply_injections(corrected);
  // A latency given by the transcript takes precedence over the one the service measured.
  const std::uint64_t latency = transcript.latency_ms.value_or(upload.measured_latency_ms);
  std::string out;
  json::Writer{out}
      .begin_object()
      .key("raw_transcript")
      .string(transcript.raw)
      .key("corrected_transcript")
      .string(corrected)
      .key("final_text")
      .string(final_text)
      .key("provider")
      .string(transcript.provider)
      .key("model")
      .string(transcript.model)
      .key("latency_ms")
      .number(latency)
      .end_object();
  // push_back keeps history_ oldest first only because Upload::created is later than every earlier
  // item.
  history_.push_back(Dictation{ids.make("h_"), upload.created, format_utc(upload.created), final_text, "done",
                               transcript.provider, transcript.model, static_cast<std::int64_t>(latency),
                               upload.duration_ms});
  // Stored before returning, and persisted by write_state, so a retry with this key gets the same
  // body even after a state round trip.
  answers_by_key_[upload.idempotency_key] = out;
  return Answer{200, std::move(out)};
}

void AccountData::add_dictation(const SeedDictation& seed, SysMillis created, IdSource& ids) {
  // seed.created_at is kept as given for output, while `created` drives ordering, cursors and day
  // grouping.
  Dictation item{ids.make("h_"), created,    seed.created_at, seed.text,       seed.status,
                 seed.provider,  seed.model, seed.latency_ms, seed.duration_ms};
  // Kept oldest first; a seed among equal instants goes after them.
  auto at = std::upper_bound(history_.begin(), history_.end(), created,
                             [](SysMillis t, const Dictation& d) { return t < d.created; });
  history_.insert(at, std::move(item));
}

Answer AccountData::list_history(const QueryPairs& query) const {
  const std::string* limit_text = query_value(query, "limit");
  std::uint64_t limit = 0;
  // limit is required: absent, empty, non-digit or longer than ten digits is 400, and ten digits
  // always fit in std::uint64_t, so stoull cannot throw; a limit of 0 gives an empty page.
  if (limit_text == nullptr || limit_text->empty() || limit_text->size() > 10 ||
      !std::all_of(limit_text->begin(), limit_text->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return detail(400, "Parámetro limit no válido");
  }
  limit = std::stoull(*limit_text);
  std::optional<SysMillis> before;
  // The before cursor is optional; when present it must be in parse_utc's format, and only items
  // strictly older than it are listed.
  if (const std::string* cursor = query_value(query, "before")) {
    before = parse_utc(*cursor);
    if (!before) return detail(400, "Cursor no válido");
  }
  const std::string* q = query_value(query, "q");
  // Search is an ASCII-case-insensitive substring match on the final text; an absent or empty q
  // matches everything.
  const std::string needle = q != nullptr ? lower_ascii(*q) : std::string{};

  std::vector<const Dictation*> matches;
  // Walking history_ backwards puts matches newest first, which is the page order.
  for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
    if (before && !(it->created < *before)) continue;
    if (!needle.empty() && lower_ascii(it->text).find(needle) == std::string::npos) continue;
    matches.push_back(&*it);
  }
  // For example, 7 matches with limit 5 show 5, and next_before carries the fifth item's
  // created_at.
  const std::size_t shown = std::min<std::size_t>(matches.size(), limit);

  std::string out;
  json::Writer w{out};
  w.begin_object().key("items").begin_array();
  for (std::size_t i = 0; i < shown; ++i) {
    const Dictation& d = *matches[i];
    w.begin_object();
    w.key("id").string(d.id);
    w.key("created_at").string(d.created_at);
    w.key("text").string(d.text);
    w.key("status").string(d.status);
    w.key("provider").optional_string(d.provider);
    w.key("model").optional_string(d.model);
    w.key("latency_ms");
    if (d.latency_ms) {
      w.number(*d.latency_ms);
    } else {
      w.null();
    }
    w.key("duration_ms").number(d.duration_ms);  // beyond the record: the client skips it
    w.end_object();
  }
  w.end_array();
  // The cursor only while older matches remain; otherwise the member is left out.
  if (shown > 0 && shown < matches.size()) w.key("next_before").string(matches[shown - 1]->created_at);
  w.end_object();
  return Answer{200, std::move(out)};
}

Answer AccountData::history_stats(const QueryPairs& query, SysMillis now) const {
  // tz is required and must be a zone name that the date library's tz database knows; locate_zone
  // throws std::runtime_error for unknown names, which becomes a 400.
  const std::string* tz = query_value(query, "tz");
  if (tz == nullptr) return detail(400, "Falta la zona horaria");
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone(*tz);
  } catch (const std::runtime_error&) {
    return detail(400, "Zona horaria desconocida");
  }
  // Maps an instant to its local calendar day as a day count since the epoch, so consecutive days
  // differ by exactly one across month and year ends.
  auto local_day = [&](SysMillis t) { return date::floor<date::days>(zone->to_local(t)).time_since_epoch().count(); };

  struct Day {
    std::uint64_t words = 0;
    std::uint64_t duration_ms = 0;
    std::uint64_t count = 0;
  };
  // Ordered by day count, which both the streak loop and words_per_day rely on; only days with at
  // least one dictation get a key.
  std::map<date::days::rep, Day> days;
  std::uint64_t total_words = 0;
  std::uint64_t total_duration = 0;
  for (const Dictation& d : history_) {
    // Words come from a whitespace split of the stored final text.
    const auto words = static_cast<std::uint64_t>(words_of(d.text).size());
    Day& day = days[local_day(d.created)];
    day.words += words;
    day.duration_ms += d.duration_ms;
    ++day.count;
    total_words += words;
    total_duration += d.duration_ms;
  }

  std::uint32_t longest = 0;
  std::uint32_t run = 0;
  date::days::rep previous = 0;
  for (const auto& [day, ignored] : days) {
    // On the first key run is 0, so the initial previous of 0 can never extend a run; days 10, 11
    // and 13 give runs 1, 2, 1 and a longest of 2.
    run = (run > 0 && day == previous + 1) ? run + 1 : 1;
    longest = std::max(longest, run);
    previous = day;
  }
  // The current streak ends today, or yesterday while today has no dictation yet.
  std::uint32_t current = 0;
  // If today is day 14 with no dictation, cursor moves to 13; with 13 and 12 present and 11
  // absent, current is 2, and with neither today nor yesterday present it is 0.
  date::days::rep cursor = local_day(now);
  if (!days.contains(cursor)) --cursor;
  while (days.contains(cursor)) {
    ++current;
    --cursor;
  }

  const double minutes = static_cast<double>(total_duration) / 60000.0;
  // Guarded so that empty history or zero total duration gives 0 rather than a division by zero;
  // 300 words over 120000 ms is 2 minutes, 150 wpm.
  const double avg_wpm = total_duration == 0 ? 0.0 : static_cast<double>(total_words) / minutes;
  const std::uint64_t typing = total_words * kTypingMsPerWord;
  std::string out;
  json::Writer w{out};
  w.begin_object();
  w.key("count").number(static_cast<std::uint64_t>(history_.size()));
  w.key("total_duration_ms").number(total_duration);
  w.key("total_words").number(total_words);
  w.key("avg_wpm").number(avg_wpm);
  w.key("current_streak_days").number(current);
  w.key("longest_streak_days").number(longest);
  // Clamped at zero: 450000 ms of typing minus 120000 ms spoken gives 330000, and if speaking took
  // longer the result is 0.
  w.key("time_saved_vs_typing_ms").number(typing > total_duration ? typing - total_duration : std::uint64_t{0});
  w.key("words_per_day").begin_array();
  for (const auto& [day, figures] : days) {
    w.begin_object();
    // The local day count goes through sys_days only to print its year-month-day; no zone shift
    // happens here.
    w.key("date").string(date::format("%F", date::sys_days{date::days{day}}));
    w.key("words").number(figures.words);
    w.key("duration_ms").number(figures.duration_ms);
    w.key("count").number(figures.count);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return Answer{200, std::move(out)};
}

// The cached answer for the deleted item's upload key stays in answers_by_key_, so a retried
// upload gets its old body without adding the item back.
Answer AccountData::delete_history(std::string_view id) {
  auto it = find_id(history_, id);
  if (it == history_.end()) return detail(404, "Ese dictado ya no existe");
  history_.erase(it);
  return no_content();
}

// ---------------------------------------------------------------------------------------
// Personalization

Answer AccountData::personalization(std::string_view method, const std::vector<std::string>& rest,
                                    std::string_view body, IdSource& ids) {
  // Routes only one or two segments, the collection and then an optional item id; anything deeper
  // is 404.
  if (rest.empty() || rest.size() > 2) return detail(404, "No encontrado");
  const std::optional<std::string> id = rest.size() == 2 ? std::optional{rest[1]} : std::nullopt;
  const std::string& collection = rest[0];
  // The profile is a single document, so an id after it is 404 rather than 405.
  if (collection == "profile") return id ? detail(404, "No encontrado") : profile(method, body);
  if (collection == "profile-traits") return traits(method, id);
  if (collection == "preferences") return preferences(method, id, body, ids);
  if (collection == "dictionary") return dictionary(method, id, body, ids);
  if (collection == "injections") return injections(method, id, body, ids);
  return detail(404, "No encontrado");
}

Answer AccountData::profile(std::string_view method, std::string_view body) {
  if (method == "GET") {
    std::string out;
    json::Writer{out}.begin_object().key("body").string(profile_).end_object();
    return Answer{200, std::move(out)};
  }
  if (method != "PUT") return not_allowed();
  auto profile = api::decode_profile(body);
  if (!profile) return bad_body();
  std::size_t chars = 0;
  // Counts code points by stepping with utf8::code_point_step, so "ñ", two bytes, counts as one
  // character toward the limit.
  for (std::size_t i = 0; i < profile->body.size(); i += utf8::code_point_step(profile->body, i)) ++chars;
  if (chars > kProfileLimitChars) return detail(422, "El perfil no puede superar 8000 caracteres");
  profile_ = std::move(profile->body);
  return no_content();
}

void AccountData::add_trait(const SeedTrait& seed, IdSource& ids) {
  // Seeded traits get fresh ids from the shared source; the client can only list and delete
  // traits, never create them.
  traits_.push_back(Trait{ids.make("trait_"), seed.observacion, seed.vitalidad});
}

Answer AccountData::traits(std::string_view method, const std::optional<std::string>& id) {
  if (!id && method == "GET") {
    std::string out;
    json::Writer w{out};
    w.begin_array();
    for (const Trait& t : traits_) {
      w.begin_object();
      // "origin" is not stored for traits; every listed trait reports "distiller".
      w.key("id").string(t.id).key("observacion").string(t.observacion).key("origin").string("distiller");
      w.key("vitalidad").number(t.vitalidad);
      w.end_object();
    }
    w.end_array();
    return Answer{200, std::move(out)};
  }
  // Any other method, including GET on one trait, POST or PUT, is 405.
  if (method != "DELETE") return not_allowed();
  if (!id) {
    traits_.clear();  // the free-text profile stays
    return no_content();
  }
  auto it = find_id(traits_, *id);
  if (it == traits_.end()) return detail(404, "Ese rasgo ya no existe");
  traits_.erase(it);
  return no_content();
}

Answer AccountData::preferences(std::string_view method, const std::optional<std::string>& id, std::string_view body,
                                IdSource& ids) {
  // Without an id only GET lists and POST creates; with an id only PUT replaces and DELETE
  // removes, the same scheme dictionary and injections use.
  if (!id) {
    if (method == "GET") {
      std::string out;
      json::Writer w{out};
      w.begin_array();
      for (const Preference& p : preferences_)
        w.begin_object().key("id").string(p.id).key("texto").string(p.texto).end_object();
      w.end_array();
      return Answer{200, std::move(out)};
    }
    if (method != "POST") return not_allowed();
  } else if (method != "PUT" && method != "DELETE") {
    return not_allowed();
  }
  std::optional<api::PreferenceInput> input;
  // DELETE skips parsing, so its body is ignored and input stays empty; input is dereferenced only
  // on the POST and PUT paths below.
  if (method != "DELETE") {
    auto parsed = json::parse(body);
    // A JSON syntax error and a body of the wrong shape both end in the same 400.
    auto read = parsed ? api::read_preference_input(*parsed) : Result<api::PreferenceInput>{fail(parsed.error())};
    if (!read) return bad_body();
    input = std::move(*read);
  }
  if (!id) {
    preferences_.push_back(Preference{ids.make("pref_"), input->texto});
    // The new id goes back in a 201 body; the list keeps creation order.
    return created(preferences_.back().id);
  }
  auto it = find_id(preferences_, *id);
  if (it == preferences_.end()) return detail(404, "Esa preferencia ya no existe");
  if (method == "DELETE") {
    preferences_.erase(it);
  } else {
    it->texto = input->texto;
  }
  return no_content();
}

Answer AccountData::dictionary(std::string_view method, const std::optional<std::string>& id, std::string_view body,
                               IdSource& ids) {
  if (!id) {
    if (method == "GET") {
      std::string out;
      json::Writer w{out};
      w.begin_array();
      for (const Entry& e : dictionary_) {
        w.begin_object();
        w.key("id").string(e.id).key("form").string(e.form).key("nota").optional_string(e.nota);
        w.key("origin").string(e.origin).key("vitalidad").number(e.vitalidad);
        w.end_object();
      }
      w.end_array();
      return Answer{200, std::move(out)};
    }
    if (method != "POST") return not_allowed();
  } else if (method != "PUT" && method != "DELETE") {
    return not_allowed();
  }
  std::optional<api::DictionaryInput> input;
  if (method != "DELETE") {
    auto parsed = json::parse(body);
    auto read = parsed ? api::read_dictionary_input(*parsed) : Result<api::DictionaryInput>{fail(parsed.error())};
    if (!read) return bad_body();
    input = std::move(*read);
  }
  // For POST it stays at end() and is not used; because the body is parsed first, a PUT with a bad
  // body and an unknown id gets 400, not 404.
  auto it = id ? find_id(dictionary_, *id) : dictionary_.end();
  if (id && it == dictionary_.end()) return detail(404, "Esa entrada ya no existe");
  if (method == "DELETE") {
    dictionary_.erase(it);
    return no_content();
  }
  // Forms must be unique ignoring ASCII case; on PUT the entry's own id is excluded, so
  // resubmitting its form or changing only its case succeeds.
  for (const Entry& other : dictionary_) {
    if (other.id != (id ? *id : std::string{}) && same_text_ignoring_case(other.form, input->form)) {
      return detail(409, "Ya existe una entrada con esa forma");
    }
  }
  // Whatever the client creates or edits becomes the user's own entry.
  if (!id) {
    // New entries start with vitalidad 2; an edit below keeps the entry's vitalidad and only sets
    // origin.
    dictionary_.push_back(Entry{ids.make("dict_"), input->form, input->nota, "user", 2});
    return created(dictionary_.back().id);
  }
  it->form = input->form;
  it->nota = input->nota;
  it->origin = "user";
  return no_content();
}

Answer AccountData::injections(std::string_view method, const std::optional<std::string>& id, std::string_view body,
                               IdSource& ids) {
  if (!id) {
    if (method == "GET") {
      std::string out;
      json::Writer w{out};
      w.begin_array();
      for (const Rule& r : injections_) {
        w.begin_object();
        w.key("id").string(r.id).key("keyword").string(r.keyword).key("expansion").string(r.expansion);
        w.key("enabled").boolean(r.enabled);
        w.end_object();
      }
      w.end_array();
      return Answer{200, std::move(out)};
    }
    if (method != "POST") return not_allowed();
  } else if (method != "PUT" && method != "DELETE") {
    return not_allowed();
  }
  // Looked up before parsing, but the 404 comes after the parse, so a body that is not JSON gets
  // 400 even for an unknown id.
  auto it = id ? find_id(injections_, *id) : injections_.end();
  // Keyword uniqueness ignores ASCII case and, on PUT, the rule being edited.
  auto keyword_taken = [&](std::string_view keyword) {
    return std::any_of(injections_.begin(), injections_.end(), [&](const Rule& other) {
      return (!id || other.id != *id) && same_text_ignoring_case(other.keyword, keyword);
    });
  };
  auto parsed = method == "DELETE" ? Result<json::Value>{} : json::parse(body);
  if (!parsed) return bad_body();
  if (!id) {
    auto input = api::read_injection_input(*parsed);
    if (!input) return bad_body();
    if (keyword_taken(input->keyword)) return detail(409, "Ya existe una inyección con esa palabra");
    // Every new rule starts enabled.
    injections_.push_back(Rule{ids.make("inj_"), input->keyword, input->expansion, true});
    return created(injections_.back().id);
  }
  if (it == injections_.end()) return detail(404, "Esa inyección ya no existe");
  if (method == "DELETE") {
    injections_.erase(it);
    return no_content();
  }
  auto patch = api::read_injection_patch(*parsed);
  if (!patch) return bad_body();
  // Only a keyword present in the patch is checked, so a patch that only toggles enabled never
  // conflicts.
  if (patch->keyword && keyword_taken(*patch->keyword)) return detail(409, "Ya existe una inyección con esa palabra");
  // Members given as null stay as they are.
  if (patch->keyword) it->keyword = *patch->keyword;
  if (patch->expansion) it->expansion = *patch->expansion;
  if (patch->enabled) it->enabled = *patch->enabled;
  return no_content();
}

// Rules run in list order, each over the previous rule's output, so a later rule can match text
// that an earlier expansion inserted.
std::string AccountData::apply_injections(std::string_view text) const {
  std::string out{text};
  for (const Rule& rule : injections_) {
    if (!rule.enabled || rule.keyword.empty()) continue;
    const std::string keyword = lower_ascii(rule.keyword);
    std::string next;
    std::size_t at = 0;
    const std::string lowered = lower_ascii(out);
    while (at < out.size()) {
      // Positions in lowered map one to one onto out, since lower_ascii keeps the length.
      const std::size_t hit = lowered.find(keyword, at);
      if (hit == std::string::npos) break;
      const std::size_t end = hit + keyword.size();
      // The whole-word test reads the original bytes on either side: keyword "fyi" on "Fyi, see
      // fyis" replaces the first hit, bounded by the start and ',', and keeps the second, which is
      // followed by 's'.
      const bool whole = (hit == 0 || !is_word_byte(out[hit - 1])) && (end == out.size() || !is_word_byte(out[end]));
      next.append(out, at, hit - at);
      // A partial hit keeps its original bytes, case included, and the search resumes after it, so
      // overlapping hits are never considered.
      next += whole ? rule.expansion : out.substr(hit, keyword.size());
      at = end;
    }
    // Copies the tail after the last hit, or the whole text when there was no hit.
    next.append(out, std::min(at, out.size()), std::string::npos);
    out = std::move(next);
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// State file

void AccountData::write_state(json::Writer& w) const {
  // Keys and order mirror read_state, so a new field is added to both.
  w.begin_object();
  w.key("history").begin_array();
  for (const Dictation& d : history_) {
    w.begin_object();
    w.key("id").string(d.id).key("created_at").string(d.created_at).key("text").string(d.text);
    w.key("status").string(d.status).key("provider").optional_string(d.provider);
    w.key("model").optional_string(d.model).key("latency_ms");
    if (d.latency_ms) {
      w.number(*d.latency_ms);
    } else {
      w.null();
    }
    w.key("duration_ms").number(d.duration_ms);
    w.end_object();
  }
  w.end_array();
  w.key("profile").string(profile_);
  w.key("traits").begin_array();
  for (const Trait& t : traits_) {
    w.begin_object().key("id").string(t.id).key("observacion").string(t.observacion);
    w.key("vitalidad").number(t.vitalidad).end_object();
  }
  w.end_array();
  w.key("preferences").begin_array();
  for (const Preference& p : preferences_)
    w.begin_object().key("id").string(p.id).key("texto").string(p.texto).end_object();
  w.end_array();
  w.key("dictionary").begin_array();
  for (const Entry& e : dictionary_) {
    w.begin_object().key("id").string(e.id).key("form").string(e.form).key("nota").optional_string(e.nota);
    w.key("origin").string(e.origin).key("vitalidad").number(e.vitalidad).end_object();
  }
  w.end_array();
  w.key("injections").begin_array();
  for (const Rule& r : injections_) {
    w.begin_object().key("id").string(r.id).key("keyword").string(r.keyword).key("expansion").string(r.expansion);
    w.key("enabled").boolean(r.enabled).end_object();
  }
  w.end_array();
  w.key("answers_by_key").begin_array();
  // The map goes out as [key, body] pairs in key order, since std::map iterates sorted.
  for (const auto& [key, answer] : answers_by_key_) w.begin_array().string(key).string(answer).end_array();
  w.end_array();
  w.end_object();
}

AccountData AccountData::read_state(const json::Value& value, const std::string& where, StateReader& parent) {
  AccountData data;
  StateReader r{value, where};
  // Each element gets a reader named like "where.history[3]" so that failures point at the item;
  // r.adopt(item) hands the item's outcome to r, and the loop stops once r is no longer ok.
  auto each = [&](std::string_view name, auto read_one) {
    const auto& items = r.list(name);
    for (std::size_t i = 0; i < items.size() && r.ok(); ++i) {
      StateReader item{items[i], where + "." + std::string{name} + "[" + std::to_string(i) + "]"};
      read_one(item);
      r.adopt(item);
    }
  };
  each("history", [&](StateReader& item) {
    Dictation d;
    d.id = item.text("id");
    d.created_at = item.text("created_at");
    d.text = item.text("text");
    d.status = item.text("status");
    d.provider = item.optional_text("provider");
    d.model = item.optional_text("model");
    d.latency_ms = item.optional_integer("latency_ms");
    d.duration_ms = item.count("duration_ms");
    // created is rebuilt from the stored string rather than stored on its own; on a parse failure
    // it falls back to the epoch.
    auto created = parse_utc(d.created_at);
    // Reported only when the other members read fine, so the first problem in an item is the one
    // named.
    if (item.ok() && !created) item.fail("created_at", "an RFC 3339 instant in UTC");
    d.created = created.value_or(SysMillis{});
    data.history_.push_back(std::move(d));
  });
  data.profile_ = r.text("profile");
  each("traits", [&](StateReader& item) {
    data.traits_.push_back(Trait{item.text("id"), item.text("observacion"), item.integer("vitalidad")});
  });
  each("preferences", [&](StateReader& item) {
    data.preferences_.push_back(Preference{item.text("id"), item.text("texto")});
  });
  each("dictionary", [&](StateReader& item) {
    data.dictionary_.push_back(Entry{item.text("id"), item.text("form"), item.optional_text("nota"),
                                     item.text("origin"), item.integer("vitalidad")});
  });
  each("injections", [&](StateReader& item) {
    data.injections_.push_back(
        Rule{item.text("id"), item.text("keyword"), item.text("expansion"), item.flag("enabled")});
  });
  const auto& answers = r.list("answers_by_key");
  // Each element must be a two-element array of strings, key first and answer body second; the
  // loop stops at the first bad one, and a repeated key keeps the last body.
  for (std::size_t i = 0; i < answers.size() && r.ok(); ++i) {
    const json::Value& pair = answers[i];
    if (pair.type() != json::Value::Type::array || pair.children().size() != 2 ||
        pair.children()[0].type() != json::Value::Type::string ||
        pair.children()[1].type() != json::Value::Type::string) {
      r.fail("answers_by_key", "pairs of strings");
      break;
    }
    data.answers_by_key_[pair.children()[0].text()] = pair.children()[1].text();
  }
  // Failures from this account's reader reach the caller's reader here; data is returned even
  // after a failure.
  parent.adopt(r);
  return data;
}

}  // namespace velno::fake_service
