#include "fake_service.hpp"

#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <httplib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "account_data.hpp"
#include "common/atomic_file.hpp"
#include "common/json.hpp"
#include "multipart.hpp"
#include "state_reader.hpp"

namespace velno::fake_service {

namespace {

// Size of the server's worker pool; each held, hanging or dripping answer keeps one worker busy
// until it ends, so spare workers are needed for the control calls that release them.
constexpr std::size_t kServerThreads = 48;

// Carries the client's version, which route compares with options.min_client_version; once a
// minimum is set, a request without this header gets 426.
constexpr std::string_view kClientHeader = "X-Velnora-Client";
// cpp-httplib parses multipart bodies itself and keeps no raw bytes; the type is disguised
// with this prefix before the body is read, and restored wherever it is looked at.
constexpr std::string_view kRawMarker = "x-velno-raw/";
// Limit on the whole dictation body; a body between this and kMaxPayloadBytes reaches dictate and
// gets 413, while a larger one is turned away by httplib before any handler runs.
constexpr std::size_t kMaxDictateBytes = 25 * 1024 * 1024;
constexpr std::size_t kMaxPayloadBytes = 64 * 1024 * 1024;
// Text used for a dictation when no transcript has been queued.
constexpr std::string_view kDefaultTranscript = "hola mundo esto es una prueba";
// Shortest WAV duration dictate accepts: a 99 ms upload gets 400, a 100 ms one passes.
constexpr std::uint64_t kShortestDictationMs = 100;

// Strips kRawMarker only when it starts the value, so "x-velno-raw/multipart/form-data;
// boundary=b" becomes "multipart/form-data; boundary=b", and any other value comes back unchanged.
std::string restored(std::string value) {
  if (value.rfind(kRawMarker, 0) == 0) value.erase(0, kRawMarker.size());
  return value;
}

// ASCII case-insensitive match that needs equal lengths; each byte is cast to unsigned char so
// tolower never gets a negative value.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns the prefix followed by 32 lowercase hex digits, two per random byte with the high nibble
// first; token_answer uses it with "at_" and "rt_".
std::string random_token(std::string_view prefix) {
  std::array<unsigned char, 16> bytes{};
  RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  constexpr char kHex[] = "0123456789abcdef";
  std::string out{prefix};
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

// Gives the value of one hex digit in either case, or -1, which percent_decode takes as a sign to
// copy a malformed escape as literal text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX only when both digits are hex, and '+' only for query text: "a%2Fb+c" gives "a/b+c"
// as a path piece and "a/b c" as a query piece, while "%4" at the end or "%zz" are copied
// unchanged.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else if (plus_is_space && text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Splits at every separator and keeps empty pieces: "/v1/me" gives "", "v1" and "me", and an empty
// input gives a single empty piece.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// Numeric dotted comparison; a piece that is not a number makes the version the lowest.
bool version_below(std::string_view version, std::string_view minimum) {
  // Each dot-separated piece must be a non-empty run of decimal digits; one bad piece makes the
  // whole version unreadable, so "1..2" and "1.2-beta" both read as nothing.
  auto pieces = [](std::string_view v) -> std::optional<std::vector<long>> {
    std::vector<long> out;
    for (const std::string& part : split(v, '.')) {
      if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
      }
      out.push_back(std::stol(part));
    }
    return out;
  };
  auto have = pieces(version);
  auto want = pieces(minimum);
  // An unreadable minimum blocks no one, while an unreadable client version counts as below any
  // readable minimum.
  if (!want) return false;
  if (!have) return true;
  // The shorter list is padded with zeros, so "1.2" equals "1.2.0". The lists are then compared
  // piece by piece as numbers, so "1.10" is not below "1.9" because 10 > 9.
  have->resize(std::max(have->size(), want->size()));
  want->resize(have->size());
  return *have < *want;
}

// Builds the {"detail": ...} body that every refusal in this file sends.
std::string detail_body(std::string_view detail) {
  std::string out;
  json::Writer{out}.begin_object().key("detail").string(detail).end_object();
  return out;
}

void answer_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

void answer_detail(httplib::Response& res, int status, std::string_view detail) {
  answer_json(res, status, detail_body(detail));
}

// Absent members and members of another type both read as nullopt, so a number given where a
// string is expected counts as missing.
std::optional<std::string> read_member(const json::Value& object, std::string_view name) {
  const json::Value* value = object.find(name);
  if (value == nullptr || value->type() != json::Value::Type::string) return std::nullopt;
  return value->text();
}

// Only a JSON boolean counts; "true" as a string reads as missing, and callers then fall back to
// their defaults.
std::optional<bool> read_flag(const json::Value& object, std::string_view name) {
  const json::Value* value = object.find(name);
  if (value == nullptr || value->type() != json::Value::Type::boolean) return std::nullopt;
  return value->as_bool();
}

// Only JSON integers are read; the sign is applied to the magnitude after the cast to long.
std::optional<long> read_number(const json::Value& object, std::string_view name) {
  const json::Value* value = object.find(name);
  if (value == nullptr || value->type() != json::Value::Type::integer) return std::nullopt;
  const auto magnitude = static_cast<long>(value->magnitude());
  return value->is_negative() ? -magnitude : magnitude;
}

// Shuts both directions of the socket under the TLS session, so the client sees its connection end
// with no complete answer; a request without an SSL object is left alone.
void shutdown_connection(const httplib::Request& req) {
  if (req.ssl != nullptr) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
}

}  // namespace

// Returns the first header whose name matches in any case, in received order; the values were
// already passed through restored when the record was built.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Holds the whole service state; every field from mutex down is read and written under mutex, and
// options.min_client_version is also changed under it by the min-version controls.
struct FakeService::Impl {
  // Pairs the credentials and flags of one account with its dictations, history and
  // personalization data, keyed by e-mail in accounts.
  struct AccountRecord {
    Account account;
    AccountData data{};
  };
  // An expired token stays in access_tokens with valid set to false, so bearer_account refuses it
  // just like an unknown token.
  struct AccessToken {
    std::string email;
    bool valid = true;
  };

  Options options;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  // Notified when the log grows, the held count changes, release_generation moves, or stopping is
  // set; every wait on it rechecks its own predicate.
  mutable std::condition_variable changed;
  bool stopping = false;
  std::map<std::string, AccountRecord> accounts;
  std::map<std::string, AccessToken> access_tokens;
  std::map<std::string, std::string> refresh_tokens;  // current, single-use, -> e-mail
  std::deque<ScriptedAnswer> scripts;
  std::vector<RecordedRequest> log;
  // Gives log entries increasing seq numbers starting at 1; neither reset touches it, so seq keeps
  // rising across resets and clears.
  std::uint64_t next_seq = 1;
  std::uint64_t next_user = 1;
  // Number of answered non-control requests still to go before refusals begin; handle decrements
  // it without a floor, so it may go negative.
  int refuse_after = 0;
  // How many unnamed TLS handshakes remain to be refused once refuse_after reaches zero.
  int refuse_count = 0;
  // Number of requests parked right now by hold scripts, read by wait_held and by GET
  // /__fake/held.
  std::size_t held = 0;
  // Bumped to free every hold parked before the bump; a hold waits for this to differ from the
  // value it saw on entry, so a release never frees a hold that arrives after it.
  std::uint64_t release_generation = 0;
  // Supplies the ids of account data items; its next value is written to and read from the state
  // file.
  IdSource ids;
  // FIFO of transcripts; each accepted dictation takes the front one.
  std::deque<Transcript> transcripts;
  // Latest creation instant handed out or seeded, which keeps new dictations after all earlier
  // ones.
  SysMillis last_created{};

  // ---------------------------------------------------------------------------------
  // Transport hooks

  // The server name a client asked for in its hello: empty when it named none (a client that
  // connects to an address, as the application does, names none).
  static std::string requested_name(SSL* ssl) {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    // A usable extension needs at least 5 bytes for the list length, the entry type and the name
    // length; anything shorter, or no extension at all, reads as no name.
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &data, &size) != 1 || size < 5) return {};
    // The list's length (2 bytes), the first entry's type (0: a host name) and length (2 bytes).
    const std::size_t length = (std::size_t{data[3]} << 8) | data[4];
    // Only the first entry is read, and only when it is a host name whose bytes fit in the
    // extension; for "localhost" the length bytes are 0 and 9, and the name fills bytes 5 to 13.
    if (data[2] != 0 || 5 + length > size) return {};
    return std::string{reinterpret_cast<const char*>(data + 5), length};
  }

  // Runs on every TLS client hello, before the handshake goes on, on the thread serving that
  // connection.
  static int on_client_hello(SSL* ssl, int* alert, void* arg) {
    auto* self = static_cast<Impl*>(arg);
    // Refused connections stand for a service out of reach of the application, which connects to
    // 127.0.0.1; whoever names the host (https://localhost:PORT/__fake/...) still gets through,
    // so the refusal can be watched and lifted without a restart.
    if (iequals(requested_name(ssl), "localhost")) return SSL_CLIENT_HELLO_SUCCESS;
    // refuse_after counts down as handle answers requests, so after_requests 2 with count 1 lets
    // two more requests through and then refuses exactly one unnamed handshake.
    std::lock_guard lock{self->mutex};
    if (self->refuse_count > 0 && self->refuse_after <= 0) {
      --self->refuse_count;
      *alert = SSL_AD_HANDSHAKE_FAILURE;
      ::shutdown(SSL_get_fd(ssl), SHUT_RDWR);
      return SSL_CLIENT_HELLO_ERROR;
    }
    return SSL_CLIENT_HELLO_SUCCESS;
  }

  // SSLServer calls this while it builds its context; a false return leaves the server invalid,
  // which start reports as a certificate or key that cannot be loaded.
  bool setup_tls(SSL_CTX& ctx) {
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(&ctx, options.cert_file.c_str()) != 1) return false;
    if (SSL_CTX_use_PrivateKey_file(&ctx, options.key_file.c_str(), SSL_FILETYPE_PEM) != 1) return false;
    SSL_CTX_set_client_hello_cb(&ctx, &Impl::on_client_hello, this);
    return true;
  }

  // Waits until `done` holds, the service stops, or `limit` passes. Lock held by caller.
  template <class Done>
  void wait_for(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit, Done done) {
    // With a predicate that never holds, as the delays use, this sleeps for the full limit unless
    // stopping is set; notifications for other changes only make it recheck.
    changed.wait_for(lock, limit, [&] { return stopping || done(); });
  }

  // ---------------------------------------------------------------------------------
  // Requests

  void handle(const httplib::Request& req, httplib::Response& res) {
    // Every request of the four registered methods arrives here; the query string is cut off
    // before any path is matched.
    const std::string_view target{req.target};
    const std::size_t q = target.find('?');
    const std::string path{target.substr(0, q)};
    // Control calls are answered but neither logged nor counted toward refuse_after; with the
    // control surface off they get the same 404 as an unknown path.
    if (path.rfind("/__fake/", 0) == 0) {
      if (options.control_surface) {
        control(req, res, path);
        // Only non-GET control calls are followed by a save, since GET calls change nothing.
        if (req.method != "GET") save_state();
      } else {
        answer_detail(res, 404, "No encontrado");
      }
      return;
    }

    // The record is built from the request as received. The multipart summary is parsed for every
    // dictation POST, including ones that are later refused, so tests can inspect bad uploads too.
    RecordedRequest record;
    record.client_port = req.remote_port;
    record.method = req.method;
    record.target = req.target;
    record.segments = segments_of(path);
    record.query = query_of(req);
    for (const auto& [name, value] : req.headers) record.headers.emplace_back(name, restored(value));
    record.body = req.body;
    if (req.method == "POST" && path == "/v1/dictate") {
      record.multipart = parse_dictate_upload(content_type(req), req.body);
    }

    bool answered = true;
    if (std::optional<ScriptedAnswer> scripted = take_script(req.method, path)) {
      answered = play(*scripted, req, res, path);
    } else {
      route(req, res, path);
    }
    // Status 0 marks a request that got no answer (drop or hang); such requests also leave
    // refuse_after unchanged.
    record.status = answered ? res.status : 0;
    {
      std::lock_guard lock{mutex};
      // seq is given once the answer is ready, so log order follows completion, not arrival: a
      // held request is logged after the requests that overtook it.
      record.seq = next_seq++;
      log.push_back(std::move(record));
      if (answered) --refuse_after;
      // Wakes wait_requests, which counts log entries.
      changed.notify_all();
    }
    // The state is saved after the log entry is made; a failed save is only printed and does not
    // change the answer.
    if (req.method != "GET") save_state();
  }

  // The first queued script whose method and path match wins; with prefix set, "/v1/history" also
  // matches "/v1/history/stats". A script is erased once times drops to zero or below, so times 1
  // plays once and times 0 or less still plays once.
  std::optional<ScriptedAnswer> take_script(const std::string& method, const std::string& path) {
    std::lock_guard lock{mutex};
    for (auto it = scripts.begin(); it != scripts.end(); ++it) {
      const bool path_matches = it->prefix ? path.rfind(it->path, 0) == 0 : path == it->path;
      if (it->method != method || !path_matches) continue;
      ScriptedAnswer answer = *it;
      if (--it->times <= 0) scripts.erase(it);
      return answer;
    }
    return std::nullopt;
  }

  // Plays one scripted answer; false when no answer was sent.
  bool play(const ScriptedAnswer& scripted, const httplib::Request& req, httplib::Response& res,
            const std::string& path) {
    // The delay comes before any action except drip, where it is the gap between bytes instead;
    // stopping the service cuts it short.
    if (scripted.delay.count() > 0 && scripted.action != ScriptedAnswer::Action::drip) {
      std::unique_lock lock{mutex};
      wait_for(lock, scripted.delay, [] { return false; });
    }
    switch (scripted.action) {
      case ScriptedAnswer::Action::answer: {
        res.status = scripted.status;
        bool chunked = false;
        for (const auto& [name, value] : scripted.headers) {
          // A scripted chunked answer is sent in chunks, so its length never shows up front.
          if (name == "Transfer-Encoding" && value == "chunked") {
            chunked = true;
          } else {
            // All other scripted headers are copied as given.
            res.set_header(name.c_str(), value);
          }
        }
        if (chunked) {
          // httplib passes the bytes already sent as offset; chunks are at most 64 KiB, so a
          // 150000-byte body goes out as 65536, 65536 and 18928 bytes, then done on the next call.
          res.set_chunked_content_provider(scripted.content_type.c_str(),
                                           [body = scripted.body](std::size_t offset, httplib::DataSink& sink) {
                                             const std::size_t n = std::min<std::size_t>(65536, body.size() - offset);
                                             if (n == 0) {
                                               sink.done();
                                               return true;
                                             }
                                             return sink.write(body.data() + offset, n);
                                           });
          return true;
        }
        res.set_content(scripted.body, scripted.content_type.c_str());
        return true;
      }
      // Closes without an answer; the false return makes the log show status 0.
      case ScriptedAnswer::Action::drop: shutdown_connection(req); return false;
      // Keeps the request open with no answer for hang_limit, or until the service stops, and then
      // closes the connection.
      case ScriptedAnswer::Action::hang: {
        std::unique_lock lock{mutex};
        wait_for(lock, options.hang_limit, [] { return false; });
        lock.unlock();
        shutdown_connection(req);
        return false;
      }
      // Announces the full length but sends only the first half before closing: the default
      // 64-byte body declares 64 and delivers 32, and the false return makes httplib abort the
      // write.
      case ScriptedAnswer::Action::reset_during_body: {
        res.status = scripted.status;
        const std::string body = scripted.body.empty() ? std::string(64, 'x') : scripted.body;
        res.set_content_provider(body.size(), scripted.content_type.c_str(),
                                 [body, &req](std::size_t, std::size_t, httplib::DataSink& sink) {
                                   sink.write(body.data(), body.size() / 2);
                                   shutdown_connection(req);
                                   return false;
                                 });
        return true;
      }
      case ScriptedAnswer::Action::drip: {
        res.status = scripted.status;
        // With no scripted body, a 1 MiB run of spaces is dripped.
        const std::string body = scripted.body.empty() ? std::string(1 << 20, ' ') : scripted.body;
        // The interval falls back to 100 ms when no delay is scripted.
        const auto every = scripted.delay.count() > 0 ? scripted.delay : std::chrono::milliseconds{100};
        res.set_content_provider(body.size(), scripted.content_type.c_str(),
                                 [this, body, every](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   std::unique_lock lock{mutex};
                                   wait_for(lock, every, [] { return false; });
                                   if (stopping) return false;
                                   lock.unlock();
                                   return sink.write(body.data() + offset, 1);
                                 });
        return true;
      }
      // Parks the request and counts it in held until release_generation moves (release_held or
      // reset), the service stops, or hang_limit passes; the request is then routed as usual, so
      // the client gets the real answer, only late.
      case ScriptedAnswer::Action::hold: {
        std::unique_lock lock{mutex};
        const std::uint64_t generation = release_generation;
        ++held;
        changed.notify_all();
        wait_for(lock, options.hang_limit, [&] { return release_generation != generation; });
        --held;
        // The lock is given up before route, which takes it again itself.
        lock.unlock();
        route(req, res, path);
        return true;
      }
    }
    return true;
  }

  void route(const httplib::Request& req, httplib::Response& res, const std::string& path) {
    // Anything outside /v1/ that no script caught gets 404, before the version check.
    if (path.rfind("/v1/", 0) != 0) return answer_detail(res, 404, "No encontrado");
    {
      // The minimum is read under the lock because control calls may change it at the same time.
      std::lock_guard lock{mutex};
      if (!options.min_client_version.empty()) {
        const std::string version = req.get_header_value(std::string{kClientHeader}.c_str());
        if (version.empty() || version_below(version, options.min_client_version)) {
          return answer_detail(res, 426, "Actualiza la aplicación");
        }
      }
    }
    const std::string& m = req.method;
    // Exact auth and profile paths come first, and a wrong method on them gets 405; other paths go
    // to the account-data areas, and whatever is left gets 404.
    if (path == "/v1/auth/signup") return m == "POST" ? signup(req, res) : not_allowed(res);
    if (path == "/v1/auth/login") return m == "POST" ? login(req, res) : not_allowed(res);
    if (path == "/v1/auth/recover") return m == "POST" ? recover(req, res) : not_allowed(res);
    if (path == "/v1/auth/refresh") return m == "POST" ? refresh(req, res) : not_allowed(res);
    if (path == "/v1/me") return m == "GET" ? me(req, res) : not_allowed(res);
    if (path == "/v1/onboarding/complete") return m == "POST" ? complete_onboarding(req, res) : not_allowed(res);
    if (route_account_data(req, res, path)) return;
    answer_detail(res, 404, "No encontrado");
  }

  static void not_allowed(httplib::Response& res) { answer_detail(res, 405, "Método no permitido"); }

  static std::string content_type(const httplib::Request& req) {
    return restored(req.get_header_value("Content-Type"));
  }

  // An empty body gives a status with no content, as for a 204.
  static void send(httplib::Response& res, const Answer& answer) {
    res.status = answer.status;
    if (!answer.body.empty()) res.set_content(answer.body, "application/json");
  }

  // The decoded path segments: the raw path split on "/" first, so that an encoded "/"
  // stays inside its segment.
  static std::vector<std::string> segments_of(const std::string& path) {
    std::vector<std::string> segments;
    for (const std::string& segment : split(path, '/')) segments.push_back(percent_decode(segment, false));
    // Only the leading empty piece is dropped: "/v1/history/a%2Fb" gives v1, history and a/b,
    // while a trailing "/" leaves an empty last segment.
    if (!segments.empty() && segments.front().empty()) segments.erase(segments.begin());
    return segments;
  }

  // Keeps pairs in order, duplicates included: "a=1&b" gives (a,1) and (b,""), and a bare "?"
  // gives one pair of empty strings.
  static QueryPairs query_of(const httplib::Request& req) {
    QueryPairs pairs;
    const std::string_view target{req.target};
    const std::size_t q = target.find('?');
    if (q == std::string_view::npos) return pairs;
    for (const std::string& pair : split(target.substr(q + 1), '&')) {
      const std::size_t eq = pair.find('=');
      pairs.emplace_back(percent_decode(pair.substr(0, eq), true),
                         eq == std::string::npos ? std::string{} : percent_decode(pair.substr(eq + 1), true));
    }
    return pairs;
  }

  // A creation instant later than every earlier one, so that history cursors never skip.
  SysMillis next_instant() {
    // Two dictations in the same millisecond T get T and T+1 ms; the same holds if the system
    // clock steps back.
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    last_created = std::max(now, last_created + std::chrono::milliseconds{1});
    return last_created;
  }

  // The calls under "/v1/dictate", "/v1/history" and "/v1/personalization"; false when the
  // path is none of them.
  bool route_account_data(const httplib::Request& req, httplib::Response& res, const std::string& path) {
    // The segments are decoded again here, the same way as in handle.
    const std::vector<std::string> segments = segments_of(path);
    if (segments.size() < 2 || segments[0] != "v1") return false;
    const std::string& area = segments[1];
    if (area != "dictate" && area != "history" && area != "personalization") return false;
    // The start time is taken before the lock, so the measured latency includes any wait for the
    // mutex as well as the upload parsing.
    const auto started = std::chrono::steady_clock::now();
    // The lock is held for the whole call, AccountData work included.
    std::lock_guard lock{mutex};
    // The token is checked before method and shape, so an unauthenticated call anywhere in these
    // areas gets 401 rather than 404 or 405.
    AccountRecord* record = bearer_account(req);
    if (record == nullptr) {
      answer_detail(res, 401, "Token inválido o caducado");
      return true;
    }
    AccountData& data = record->data;
    const std::string& m = req.method;
    if (area == "dictate") {
      if (segments.size() != 2) {
        answer_detail(res, 404, "No encontrado");
      } else if (m != "POST") {
        not_allowed(res);
      } else {
        dictate(req, res, data, started);
      }
    } else if (area == "history") {
      if (segments.size() == 2) {
        m == "GET" ? send(res, data.list_history(query_of(req))) : not_allowed(res);
      } else if (segments.size() == 3 && m == "DELETE") {
        send(res, data.delete_history(segments[2]));
      } else if (segments.size() == 3 && segments[2] == "stats") {
        const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
        m == "GET" ? send(res, data.history_stats(query_of(req), now)) : not_allowed(res);
      } else if (segments.size() == 3) {
        not_allowed(res);
      } else {
        answer_detail(res, 404, "No encontrado");
      }
    } else {
      // The method, the segments after "personalization" and the raw body are passed on, and
      // AccountData chooses the answer.
      const std::vector<std::string> rest{segments.begin() + 2, segments.end()};
      send(res, data.personalization(m, rest, req.body, ids));
    }
    return true;
  }

  // Under the lock.
  void dictate(const httplib::Request& req, httplib::Response& res, AccountData& data,
               std::chrono::steady_clock::time_point started) {
    // Checks run in order: key, size, upload shape, duration; a transcript is taken only after all
    // of them pass, so a refused upload leaves the queue untouched.
    const std::string key = req.get_header_value("Idempotency-Key");
    if (key.empty()) return answer_detail(res, 400, "Falta la cabecera Idempotency-Key");
    // The limit applies to the whole multipart body, not only the audio part.
    if (req.body.size() > kMaxDictateBytes) return answer_detail(res, 413, "El audio es demasiado grande");
    const MultipartSummary upload = parse_dictate_upload(content_type(req), req.body);
    if (!upload.error.empty()) return answer_detail(res, 400, "Subida no válida: " + upload.error);
    if (upload.wav->duration_ms < kShortestDictationMs) return answer_detail(res, 400, "El audio es demasiado corto");
    // Queued transcripts are used first, in the order queued; an empty queue gives the default
    // text.
    Transcript transcript{std::string{kDefaultTranscript}};
    if (!transcripts.empty()) {
      transcript = std::move(transcripts.front());
      transcripts.pop_front();
    }
    const auto measured =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Each accepted dictation gets a fresh creation instant from next_instant and its measured
    // handling time in milliseconds.
    send(res, data.dictate(
                  Upload{key, upload.wav->duration_ms, next_instant(), static_cast<std::uint64_t>(measured.count())},
                  transcript, ids));
  }

  // Anything that does not parse to a JSON object, arrays and bare strings included, counts as a
  // bad body.
  static std::optional<json::Value> json_object(const httplib::Request& req) {
    auto parsed = json::parse(req.body);
    if (!parsed || parsed->type() != json::Value::Type::object) return std::nullopt;
    return std::move(*parsed);
  }

  // Every call issues a new access token while earlier ones stay valid, but it first erases the
  // account's older refresh tokens, so only the one returned here can be used. The user object is
  // added only for accounts with with_user set.
  std::string token_answer(const AccountRecord& record) {
    const std::string access = random_token("at_");
    const std::string refresh_token = random_token("rt_");
    access_tokens[access] = AccessToken{record.account.email, true};
    for (auto it = refresh_tokens.begin(); it != refresh_tokens.end();) {
      it = it->second == record.account.email ? refresh_tokens.erase(it) : std::next(it);
    }
    refresh_tokens[refresh_token] = record.account.email;
    std::string out;
    json::Writer w{out};
    w.begin_object().key("access_token").string(access).key("refresh_token").string(refresh_token);
    if (record.account.with_user) {
      w.key("user").begin_object().key("id").string(record.account.user_id).key("email").string(record.account.email);
      w.end_object();
    }
    w.end_object();
    return out;
  }

  // A missing user id becomes "u_N" from next_user. An account with the same e-mail is replaced,
  // data and all; signup checks for duplicates first, while control and add_account do not.
  void add(Account account) {
    if (account.user_id.empty()) account.user_id = "u_" + std::to_string(next_user++);
    const std::string email = account.email;
    accounts[email] = AccountRecord{std::move(account)};
  }

  // Needs string email and password; the new account is confirmed only when
  // options.confirm_signups is set, starts without onboarding, and gets 201 with no tokens.
  void signup(const httplib::Request& req, httplib::Response& res) {
    auto body = json_object(req);
    auto email = body ? read_member(*body, "email") : std::nullopt;
    auto password = body ? read_member(*body, "password") : std::nullopt;
    if (!email || !password) return answer_detail(res, 400, "Cuerpo no válido");
    std::lock_guard lock{mutex};
    if (accounts.count(*email) != 0) return answer_detail(res, 409, "Ya existe una cuenta con ese correo");
    add(Account{*email, *password, options.confirm_signups, false, true, ""});
    answer_json(res, 201, "{}");
  }

  // An unknown e-mail and a wrong password get the same 401, so the answer never says which one it
  // was; 403 comes only after the password matches.
  void login(const httplib::Request& req, httplib::Response& res) {
    auto body = json_object(req);
    auto email = body ? read_member(*body, "email") : std::nullopt;
    auto password = body ? read_member(*body, "password") : std::nullopt;
    if (!email || !password) return answer_detail(res, 400, "Cuerpo no válido");
    std::lock_guard lock{mutex};
    auto it = accounts.find(*email);
    if (it == accounts.end() || it->second.account.password != *password) {
      return answer_detail(res, 401, "Credenciales inválidas");
    }
    if (!it->second.account.confirmed) return answer_detail(res, 403, "Confirma tu correo");
    answer_json(res, 200, token_answer(it->second));
  }

  // Only checks that the body has a string email; the account itself is never looked up.
  void recover(const httplib::Request& req, httplib::Response& res) {
    auto body = json_object(req);
    if (!body || !read_member(*body, "email")) return answer_detail(res, 400, "Cuerpo no válido");
    answer_json(res, 200, "{}");  // reveals nothing about the account
  }

  // Refresh tokens are single use: the token is erased before the account lookup, so it is spent
  // even when its account is gone.
  void refresh(const httplib::Request& req, httplib::Response& res) {
    auto body = json_object(req);
    auto token = body ? read_member(*body, "refresh_token") : std::nullopt;
    if (!token) return answer_detail(res, 400, "Cuerpo no válido");
    std::lock_guard lock{mutex};
    auto it = refresh_tokens.find(*token);
    if (it == refresh_tokens.end()) return answer_detail(res, 401, "Refresh token no válido");
    const std::string email = it->second;
    refresh_tokens.erase(it);  // single use
    auto account = accounts.find(email);
    if (account == accounts.end()) return answer_detail(res, 401, "Refresh token no válido");
    // Success issues a new pair, and token_answer removes any other refresh token of the account.
    answer_json(res, 200, token_answer(account->second));
  }

  // The account behind a valid bearer token, under the lock.
  AccountRecord* bearer_account(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view kPrefix = "Bearer ";
    if (header.rfind(kPrefix, 0) != 0) return nullptr;
    auto it = access_tokens.find(header.substr(kPrefix.size()));
    if (it == access_tokens.end() || !it->second.valid) return nullptr;
    auto account = accounts.find(it->second.email);
    return account == accounts.end() ? nullptr : &account->second;
  }

  // needs_onboarding is the inverse of the account's onboarded flag.
  void me(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock{mutex};
    AccountRecord* record = bearer_account(req);
    if (record == nullptr) return answer_detail(res, 401, "Token inválido o caducado");
    std::string out;
    json::Writer{out}
        .begin_object()
        .key("needs_onboarding")
        .boolean(!record->account.onboarded)
        .key("email")
        .string(record->account.email)
        .end_object();
    answer_json(res, 200, out);
  }

  // Answers 204 with no body; calling it again leaves the account as it is.
  void complete_onboarding(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock{mutex};
    AccountRecord* record = bearer_account(req);
    if (record == nullptr) return answer_detail(res, 401, "Token inválido o caducado");
    record->account.onboarded = true;
    res.status = 204;
  }

  // ---------------------------------------------------------------------------------
  // Control surface of the executable

  // Under the lock; nothing is added unless every seed's instant reads.
  bool add_history_locked(AccountRecord& record, const std::vector<SeedDictation>& seeds) {
    // All instants are parsed before any seed is stored, so one bad created_at leaves the account
    // unchanged.
    std::vector<SysMillis> instants;
    for (const SeedDictation& seed : seeds) {
      auto instant = parse_utc(seed.created_at);
      if (!instant) return false;
      instants.push_back(*instant);
    }
    for (std::size_t i = 0; i < seeds.size(); ++i) {
      record.data.add_dictation(seeds[i], instants[i], ids);
      // last_created is raised to the latest seed, so the next real dictation is created after
      // every seeded one.
      last_created = std::max(last_created, instants[i]);
    }
    return true;
  }

  void control(const httplib::Request& req, httplib::Response& res, const std::string& path);
  std::string requests_json() const;

  // ---------------------------------------------------------------------------------
  // State file (development runs): accounts, tokens and account data; the scripts, the
  // request log and the other test controls are not kept.

  std::mutex save_order;  // held from snapshot to rename, so a later snapshot lands last

  // Under the lock.
  std::string state_json() const {
    // Account and token maps are written in key order, so the same state always gives the same
    // text.
    std::string out;
    json::Writer w{out, json::Writer::Style::pretty};
    w.begin_object();
    w.key("version").number(std::uint64_t{1});
    w.key("next_user").number(next_user);
    w.key("next_id").number(ids.next);
    w.key("last_created").string(format_utc(last_created));
    w.key("accounts").begin_array();
    for (const auto& [email, record] : accounts) {
      const Account& a = record.account;
      w.begin_object();
      w.key("email").string(a.email).key("password").string(a.password);
      w.key("confirmed").boolean(a.confirmed).key("onboarded").boolean(a.onboarded);
      w.key("with_user").boolean(a.with_user).key("user_id").string(a.user_id);
      w.key("data");
      record.data.write_state(w);
      w.end_object();
    }
    w.end_array();
    w.key("access_tokens").begin_array();
    for (const auto& [token, state] : access_tokens) {
      w.begin_object().key("token").string(token).key("email").string(state.email);
      w.key("valid").boolean(state.valid).end_object();
    }
    w.end_array();
    w.key("refresh_tokens").begin_array();
    for (const auto& [token, email] : refresh_tokens) {
      w.begin_object().key("token").string(token).key("email").string(email).end_object();
    }
    w.end_array();
    w.end_object();
    out.push_back('\n');
    return out;
  }

  void save_state() {
    // Does nothing without a state file; the snapshot is taken under mutex, and the file is
    // written after mutex is released.
    if (options.state_file.empty()) return;
    std::lock_guard order{save_order};
    std::string text;
    {
      std::lock_guard lock{mutex};
      text = state_json();
    }
    // The whole text replaces the file; a failure is printed on stderr and serving goes on.
    if (auto saved = replace_file_atomically(options.state_file, text); !saved) {
      std::fprintf(stderr, "velno-fake-service: could not keep the state in %s: %s\n", options.state_file.c_str(),
                   fmt_app_error(saved.error()).c_str());
    }
  }

  // Before serving; a missing file is an empty service.
  Result<void> load_state() {
    if (options.state_file.empty()) return {};
    const std::string name = options.state_file.string();
    std::ifstream in{options.state_file, std::ios::binary};
    // A file that cannot be opened counts as missing only when the existence check itself succeeds
    // and says it is absent; otherwise start fails with a config error.
    if (!in) {
      std::error_code ec;
      if (!std::filesystem::exists(options.state_file, ec) && !ec) return {};
      return fail(AppError::config("fake service: cannot read the state file " + name));
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto parsed = json::parse(bytes.str());
    if (!parsed) {
      return fail(AppError::config("fake service: state file " + name + ": " + fmt_app_error(parsed.error())));
    }
    // StateReader keeps the first failure; each loop stops once a failure is recorded, and adopt
    // carries a nested reader's failure up into r.
    StateReader r{*parsed, "state"};
    // The r.ok() test keeps an unreadable version reported as a read failure rather than as a
    // mismatch.
    if (r.count("version") != 1 && r.ok()) r.fail("version", "1");
    const std::uint64_t users = r.count("next_user");
    const std::uint64_t first_id = r.count("next_id");
    const std::string created = r.text("last_created");
    std::map<std::string, AccountRecord> read_accounts;
    const auto& listed = r.list("accounts");
    for (std::size_t i = 0; i < listed.size() && r.ok(); ++i) {
      const std::string where = "state.accounts[" + std::to_string(i) + "]";
      StateReader a{listed[i], where};
      Account account{a.text("email"),     a.text("password"),  a.flag("confirmed"),
                      a.flag("onboarded"), a.flag("with_user"), a.text("user_id")};
      const json::Value* data = a.object("data");
      // An account without a data object starts with empty data.
      AccountData account_data = data != nullptr ? AccountData::read_state(*data, where + ".data", a) : AccountData{};
      r.adopt(a);
      const std::string email = account.email;
      // When an e-mail appears twice, the later entry wins.
      read_accounts[email] = AccountRecord{std::move(account), std::move(account_data)};
    }
    std::map<std::string, AccessToken> read_access;
    const auto& access = r.list("access_tokens");
    for (std::size_t i = 0; i < access.size() && r.ok(); ++i) {
      StateReader t{access[i], "state.access_tokens[" + std::to_string(i) + "]"};
      std::string token = t.text("token");
      read_access[std::move(token)] = AccessToken{t.text("email"), t.flag("valid")};
      r.adopt(t);
    }
    std::map<std::string, std::string> read_refresh;
    const auto& refresh = r.list("refresh_tokens");
    for (std::size_t i = 0; i < refresh.size() && r.ok(); ++i) {
      StateReader t{refresh[i], "state.refresh_tokens[" + std::to_string(i) + "]"};
      std::string token = t.text("token");
      read_refresh[std::move(token)] = t.text("email");
      r.adopt(t);
    }
    const auto instant = parse_utc(created);
    // last_created is checked last, and only when everything else has read.
    if (r.ok() && !instant) r.fail("last_created", "an RFC 3339 instant in UTC");
    if (!r.ok()) return fail(AppError::config("fake service: state file " + name + ": " + r.error()));
    // Nothing is changed unless the whole file reads; then every part is swapped in at once under
    // the lock.
    std::lock_guard lock{mutex};
    accounts = std::move(read_accounts);
    access_tokens = std::move(read_access);
    refresh_tokens = std::move(read_refresh);
    next_user = users;
    ids.next = first_id;
    last_created = *instant;
    return {};
  }
};

// Control calls: GET returns the log or the held count, DELETE clears the log, and every other
// call must be a POST with an optional JSON object of arguments.
void FakeService::Impl::control(const httplib::Request& req, httplib::Response& res, const std::string& path) {
  auto ok = [&] { answer_json(res, 200, "{}"); };
  const std::string& m = req.method;
  if (m == "GET" && path == "/__fake/requests") return answer_json(res, 200, requests_json());
  if (m == "GET" && path == "/__fake/held") {
    std::string text;
    json::Writer w{text};
    std::lock_guard lock{mutex};
    w.begin_object().key("held").number(std::uint64_t{held}).end_object();
    return answer_json(res, 200, text);
  }
  if (m == "DELETE" && path == "/__fake/requests") {
    std::lock_guard lock{mutex};
    log.clear();
    return ok();
  }
  if (m != "POST") return not_allowed(res);
  // An empty body counts as {}, so calls like reset need no body; a body that is not a JSON object
  // gets 400.
  std::optional<json::Value> body = req.body.empty() ? std::optional<json::Value>{} : json_object(req);
  if (!req.body.empty() && !body) return answer_detail(res, 400, "Cuerpo no válido");
  const json::Value empty_object = *json::parse("{}");
  const json::Value& args = body ? *body : empty_object;

  // The lock is held for the rest, so each control call takes effect as one step compared with
  // requests.
  std::lock_guard lock{mutex};
  // Clears the same things as FakeService::reset; next_user, ids, last_created, next_seq and the
  // client-version minimum are kept, and parked holds are released.
  if (path == "/__fake/reset") {
    transcripts.clear();
    accounts.clear();
    access_tokens.clear();
    refresh_tokens.clear();
    scripts.clear();
    log.clear();
    refuse_after = refuse_count = 0;
    ++release_generation;
    changed.notify_all();
    return ok();
  }
  // Unlike signup, these defaults give a confirmed account with a user object and no onboarding.
  if (path == "/__fake/accounts") {
    auto email = read_member(args, "email");
    auto password = read_member(args, "password");
    if (!email || !password) return answer_detail(res, 400, "email y password son obligatorios");
    add(Account{*email, *password, read_flag(args, "confirmed").value_or(true),
                read_flag(args, "onboarded").value_or(false), read_flag(args, "with_user").value_or(true),
                read_member(args, "user_id").value_or("")});
    return ok();
  }
  if (path == "/__fake/confirm") {
    auto email = read_member(args, "email");
    auto it = email ? accounts.find(*email) : accounts.end();
    if (it == accounts.end()) return answer_detail(res, 404, "Cuenta desconocida");
    it->second.account.confirmed = true;
    return ok();
  }
  if (path == "/__fake/expire-access-tokens") {
    for (auto& [token, state] : access_tokens) state.valid = false;
    return ok();
  }
  if (path == "/__fake/revoke-refresh-tokens") {
    refresh_tokens.clear();
    return ok();
  }
  if (path == "/__fake/min-client-version") {
    // A missing or empty version turns the client-version check off.
    options.min_client_version = read_member(args, "version").value_or("");
    return ok();
  }
  if (path == "/__fake/refuse-connections") {
    // Defaults are after_requests 0 and count 1, which refuses the very next unnamed handshake.
    refuse_after = static_cast<int>(read_number(args, "after_requests").value_or(0));
    refuse_count = static_cast<int>(read_number(args, "count").value_or(1));
    return ok();
  }
  if (path == "/__fake/next-transcript") {
    auto raw_text = read_member(args, "raw");
    if (!raw_text) return answer_detail(res, 400, "raw es obligatorio");
    Transcript transcript{*raw_text};
    transcript.corrected = read_member(args, "corrected");
    transcript.provider = read_member(args, "provider").value_or(transcript.provider);
    transcript.model = read_member(args, "model").value_or(transcript.model);
    // A negative latency is ignored and the transcript keeps its own default.
    if (auto latency = read_number(args, "latency_ms"); latency && *latency >= 0) {
      transcript.latency_ms = static_cast<std::uint64_t>(*latency);
    }
    transcripts.push_back(std::move(transcript));
    return ok();
  }
  // Every item is checked to be an object before any is stored, so one bad item leaves the account
  // unchanged.
  if (path == "/__fake/history" || path == "/__fake/traits") {
    auto email = read_member(args, "email");
    auto it = email ? accounts.find(*email) : accounts.end();
    if (it == accounts.end()) return answer_detail(res, 404, "Cuenta desconocida");
    const json::Value* items = args.find(path == "/__fake/history" ? "items" : "traits");
    if (items == nullptr || items->type() != json::Value::Type::array) return answer_detail(res, 400, "Falta la lista");
    for (const json::Value& item : items->children()) {
      if (item.type() != json::Value::Type::object) return answer_detail(res, 400, "Elemento no válido");
    }
    if (path == "/__fake/traits") {
      for (const json::Value& item : items->children()) {
        // A missing observation becomes empty and a missing vitalidad becomes 4.
        SeedTrait trait{read_member(item, "observacion").value_or(""), read_number(item, "vitalidad").value_or(4)};
        it->second.data.add_trait(trait, ids);
      }
      return ok();
    }
    std::vector<SeedDictation> seeds;
    for (const json::Value& item : items->children()) {
      SeedDictation seed;
      seed.text = read_member(item, "text").value_or("");
      seed.created_at = read_member(item, "created_at").value_or("");
      // A negative duration is stored as 0.
      seed.duration_ms = static_cast<std::uint64_t>(std::max(0L, read_number(item, "duration_ms").value_or(0)));
      seed.status = read_member(item, "status").value_or(seed.status);
      seed.provider = read_member(item, "provider");
      seed.model = read_member(item, "model");
      if (auto latency = read_number(item, "latency_ms")) seed.latency_ms = *latency;
      seeds.push_back(std::move(seed));
    }
    // A bad created_at rejects the whole batch, as add_history_locked stores nothing in that case.
    if (!add_history_locked(it->second, seeds)) return answer_detail(res, 400, "created_at no válido");
    return ok();
  }
  if (path == "/__fake/release-held") {
    ++release_generation;
    changed.notify_all();
    return ok();
  }
  // method and path are required; the defaults are times 1, status 200, an empty body,
  // application/json, no delay and the action "answer".
  if (path == "/__fake/script") {
    ScriptedAnswer answer;
    answer.method = read_member(args, "method").value_or("");
    answer.path = read_member(args, "path").value_or("");
    if (answer.method.empty() || answer.path.empty()) return answer_detail(res, 400, "method y path son obligatorios");
    answer.prefix = read_flag(args, "prefix").value_or(false);
    answer.times = static_cast<int>(read_number(args, "times").value_or(1));
    answer.status = static_cast<int>(read_number(args, "status").value_or(200));
    answer.body = read_member(args, "body").value_or("");
    answer.content_type = read_member(args, "content_type").value_or("application/json");
    answer.delay = std::chrono::milliseconds{read_number(args, "delay_ms").value_or(0)};
    if (const json::Value* headers = args.find("headers");
        headers != nullptr && headers->type() == json::Value::Type::object) {
      // Header members keep the object's key order; values that are not strings are skipped.
      for (std::size_t i = 0; i < headers->keys().size(); ++i) {
        if (headers->children()[i].type() == json::Value::Type::string) {
          answer.headers.emplace_back(headers->keys()[i], headers->children()[i].text());
        }
      }
    }
    const std::string action = read_member(args, "action").value_or("answer");
    static const std::map<std::string, ScriptedAnswer::Action> kActions{
        {"answer", ScriptedAnswer::Action::answer}, {"drop", ScriptedAnswer::Action::drop},
        {"hang", ScriptedAnswer::Action::hang},     {"reset_during_body", ScriptedAnswer::Action::reset_during_body},
        {"hold", ScriptedAnswer::Action::hold},     {"drip", ScriptedAnswer::Action::drip}};
    auto found = kActions.find(action);
    // An unknown action gets 400, and nothing is queued.
    if (found == kActions.end()) return answer_detail(res, 400, "acción desconocida");
    answer.action = found->second;
    scripts.push_back(std::move(answer));
    return ok();
  }
  answer_detail(res, 404, "No encontrado");
}

namespace {

// The upload as the log shows it: boundary, parts without the WAV bytes, the WAV's format.
void write_multipart(json::Writer& w, const MultipartSummary& m) {
  w.key("multipart").begin_object();
  w.key("boundary").string(m.boundary);
  w.key("parts").begin_array();
  for (const MultipartPart& part : m.parts) {
    w.begin_object();
    w.key("name").string(part.name);
    w.key("filename").optional_string(part.filename);
    w.key("content_type").optional_string(part.content_type);
    w.key("size").number(static_cast<std::uint64_t>(part.content.size()));
    // The "file" part's bytes are left out and only its size is shown; every other part's content
    // is included.
    if (part.name != "file") w.key("content").string(part.content);
    w.end_object();
  }
  w.end_array();
  w.key("wav");
  // wav is null when no WAV could be read from the upload.
  if (m.wav) {
    w.begin_object();
    w.key("format_tag").number(m.wav->format_tag);
    w.key("channels").number(m.wav->channels);
    w.key("sample_rate").number(m.wav->sample_rate);
    w.key("bits_per_sample").number(m.wav->bits_per_sample);
    w.key("header_bytes").number(m.wav->header_bytes);
    w.key("data_bytes").number(m.wav->data_bytes);
    w.key("duration_ms").number(m.wav->duration_ms);
    w.key("sha256").string(m.wav->sha256);
    w.end_object();
  } else {
    w.null();
  }
  w.key("error").string(m.error);
  w.end_object();
}

}  // namespace

// Query pairs and headers are written as [name, value] arrays, so their order and duplicates
// survive; the whole log is written under the lock.
std::string FakeService::Impl::requests_json() const {
  std::lock_guard lock{mutex};
  std::string out;
  json::Writer w{out};
  w.begin_array();
  for (const RecordedRequest& r : log) {
    w.begin_object();
    w.key("seq").number(r.seq);
    // The client's port tells apart the connections that carried the requests.
    w.key("client_port").number(std::int64_t{r.client_port});
    w.key("method").string(r.method);
    w.key("target").string(r.target);
    w.key("segments").begin_array();
    for (const auto& s : r.segments) w.string(s);
    w.end_array();
    w.key("query").begin_array();
    for (const auto& [name, value] : r.query) w.begin_array().string(name).string(value).end_array();
    w.end_array();
    w.key("headers").begin_array();
    for (const auto& [name, value] : r.headers) w.begin_array().string(name).string(value).end_array();
    w.end_array();
    w.key("body").string(r.body);  // the writer replaces bytes that are not UTF-8
    // Only dictation POSTs carry a multipart summary.
    if (r.multipart) write_multipart(w, *r.multipart);
    w.key("status").number(std::int64_t{r.status});
    w.end_object();
  }
  w.end_array();
  return out;
}

FakeService::FakeService(std::unique_ptr<Impl> impl) : impl_{std::move(impl)} {}

// Builds, binds and starts the server, and returns only once its accept loop runs.
Result<std::unique_ptr<FakeService>> FakeService::start(Options options) {
  // Dropped connections make later writes fail with EPIPE instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  // The state is loaded before the server exists, so a bad state file stops start with nothing
  // listening.
  if (auto loaded = impl->load_state(); !loaded) return fail(loaded.error());
  Impl* raw = impl.get();
  // The raw pointer stays valid because the server is a member of the Impl it points to.
  impl->server = std::make_unique<httplib::SSLServer>([raw](SSL_CTX& ctx) { return raw->setup_tls(ctx); });
  if (!impl->server->is_valid()) {
    return fail(AppError::config("fake service: cannot load the certificate or key"));
  }
  impl->server->set_payload_max_length(kMaxPayloadBytes);
  // The answer's head and body go out as two writes; without this the body waits for the
  // client's delayed acknowledgement of the head (about 40 ms on Linux).
  impl->server->set_tcp_nodelay(true);
  // httplib closes a connection after its fifth request by default, which would make a client
  // that keeps its connection look like one that does not; a service in front of the public
  // allows far more requests on one connection.
  impl->server->set_keep_alive_max_count(1000);
  // Enough threads for many held or dripping connections beside the control calls that end
  // them (httplib's default is about one per core).
  impl->server->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // Runs before routing for every request, and returning Unhandled lets normal routing go on. Only
  // the first 10 characters are compared, case-insensitively, so "Multipart/Form-Data" is marked
  // too.
  impl->server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // The request is the server's own non-const object, handed over as const.
    auto& headers = const_cast<httplib::Request&>(req).headers;
    for (auto [it, end] = headers.equal_range("Content-Type"); it != end; ++it) {
      if (iequals(std::string_view{it->second}.substr(0, 10), "multipart/")) it->second.insert(0, kRawMarker);
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto handler = [raw](const httplib::Request& req, httplib::Response& res) { raw->handle(req, res); };
  // The pattern matches any characters, newlines included, so every path of the four registered
  // methods reaches handle.
  const std::string any = R"([\s\S]*)";
  impl->server->Get(any, handler).Post(any, handler).Put(any, handler).Delete(any, handler);
  // Port 0 asks for any free port; the server only listens on the loopback address.
  if (impl->options.port == 0) {
    impl->port = impl->server->bind_to_any_port("127.0.0.1");
  } else if (impl->server->bind_to_port("127.0.0.1", impl->options.port)) {
    impl->port = impl->options.port;
  } else {
    impl->port = -1;
  }
  // Both ways of failing to bind end in the same error.
  if (impl->port <= 0) return fail(AppError::config("fake service: cannot bind 127.0.0.1"));
  impl->thread = std::thread{[raw] { raw->server->listen_after_bind(); }};
  // cpp-httplib 0.11 has no readiness call: wait (bounded) until the accept loop runs.
  for (int i = 0; i < 500 && !impl->server->is_running(); ++i) {
    // Up to 500 waits of 2 ms, about one second in all.
    std::this_thread::sleep_for(std::chrono::milliseconds{2});
  }
  // A server that never started is still stopped and its thread joined before the error is
  // returned.
  if (!impl->server->is_running()) {
    impl->server->stop();
    impl->thread.join();
    return fail(AppError::config("fake service: the server did not start"));
  }
  return std::unique_ptr<FakeService>{new FakeService{std::move(impl)}};
}

// stopping is set and waiters are woken first, so delayed, hanging, dripping and held answers end
// and free their workers before the server is stopped and its thread joined.
FakeService::~FakeService() {
  {
    std::lock_guard lock{impl_->mutex};
    impl_->stopping = true;
    impl_->changed.notify_all();
  }
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// After a successful start the port is between 1 and 65535, so the narrowing keeps its value.
std::uint16_t FakeService::port() const { return static_cast<std::uint16_t>(impl_->port); }
std::string FakeService::base_url() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }

// Leaves next_user, ids, next_seq, last_created and the client-version minimum as they are, and
// releases every parked hold.
void FakeService::reset() {
  std::lock_guard lock{impl_->mutex};
  impl_->transcripts.clear();
  impl_->accounts.clear();
  impl_->access_tokens.clear();
  impl_->refresh_tokens.clear();
  impl_->scripts.clear();
  impl_->log.clear();
  impl_->refuse_after = impl_->refuse_count = 0;
  ++impl_->release_generation;
  impl_->changed.notify_all();
}

// Replaces any account with the same e-mail, including its data.
void FakeService::add_account(const Account& account) {
  std::lock_guard lock{impl_->mutex};
  impl_->add(account);
}

// An unknown e-mail is ignored.
void FakeService::confirm_account(const std::string& email) {
  std::lock_guard lock{impl_->mutex};
  auto it = impl_->accounts.find(email);
  if (it != impl_->accounts.end()) it->second.account.confirmed = true;
}

void FakeService::expire_access_tokens() {
  std::lock_guard lock{impl_->mutex};
  for (auto& [token, state] : impl_->access_tokens) state.valid = false;
}

void FakeService::revoke_refresh_tokens() {
  std::lock_guard lock{impl_->mutex};
  impl_->refresh_tokens.clear();
}

// An empty string turns the check in route off.
void FakeService::set_min_client_version(std::string version) {
  std::lock_guard lock{impl_->mutex};
  impl_->options.min_client_version = std::move(version);
}

// Scripts are matched in the order added, the first match winning.
void FakeService::script(ScriptedAnswer answer) {
  std::lock_guard lock{impl_->mutex};
  impl_->scripts.push_back(std::move(answer));
}

void FakeService::refuse_connections(int after_requests, int count) {
  std::lock_guard lock{impl_->mutex};
  impl_->refuse_after = after_requests;
  impl_->refuse_count = count;
}

void FakeService::release_held() {
  std::lock_guard lock{impl_->mutex};
  ++impl_->release_generation;
  impl_->changed.notify_all();
}

// True once at least count requests are parked, false when the timeout passes first.
bool FakeService::wait_held(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock{impl_->mutex};
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->held >= count; });
}

void FakeService::queue_transcript(Transcript transcript) {
  std::lock_guard lock{impl_->mutex};
  impl_->transcripts.push_back(std::move(transcript));
}

// False for an unknown e-mail or an unreadable created_at; in both cases nothing is added.
bool FakeService::add_history(const std::string& email, const std::vector<SeedDictation>& items) {
  std::lock_guard lock{impl_->mutex};
  auto it = impl_->accounts.find(email);
  return it != impl_->accounts.end() && impl_->add_history_locked(it->second, items);
}

// False only for an unknown e-mail; each trait takes its id from the shared IdSource.
bool FakeService::add_traits(const std::string& email, const std::vector<SeedTrait>& traits) {
  std::lock_guard lock{impl_->mutex};
  auto it = impl_->accounts.find(email);
  if (it == impl_->accounts.end()) return false;
  for (const SeedTrait& trait : traits) it->second.data.add_trait(trait, impl_->ids);
  return true;
}

// Returns a copy made under the lock, so it does not change as later requests arrive.
std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock{impl_->mutex};
  return impl_->log;
}

void FakeService::clear_requests() {
  std::lock_guard lock{impl_->mutex};
  impl_->log.clear();
}

// Counts entries since the last clear, so a test that clears first waits for new requests only.
bool FakeService::wait_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock{impl_->mutex};
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->log.size() >= count; });
}

// Returns the first refresh token owned by the e-mail; after token_answer each account holds just
// one.
std::optional<std::string> FakeService::refresh_token_of(const std::string& email) const {
  std::lock_guard lock{impl_->mutex};
  for (const auto& [token, owner] : impl_->refresh_tokens) {
    if (owner == email) return token;
  }
  return std::nullopt;
}

}  // namespace velno::fake_service
