#include "api/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "api/tls_trust.hpp"
#include "common/file_ops.hpp"
#include "common/system.hpp"
#include "log.hpp"

namespace velno::api {

namespace {

constexpr std::string_view kTarget = "velno_lib::api::client";
constexpr int kMaxRedirects = 10;
constexpr long kIdleConnectionMaxAgeSecs = 90;
constexpr long kKeepAliveIdleSecs = 15;
constexpr long kKeepAliveIntervalSecs = 15;
constexpr int kKeepAliveProbes = 3;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Appends without letting a reallocation leave an unwiped copy of the older bytes behind.
void append_wiped(std::string& buffer, const char* data, std::size_t size) {
  if (buffer.size() + size > buffer.capacity()) {
    std::string bigger;
    bigger.reserve(std::max(buffer.capacity() * 2, buffer.size() + size));
    bigger.append(buffer);
    wipe(buffer);
    buffer.swap(bigger);
  }
  buffer.append(data, size);
}

// The answer being received, and its bound: an answer over the limit is refused before any
// of it is parsed (a JSON tree costs many times its text).
struct AnswerSink {
  std::string* body = nullptr;
  std::size_t max_bytes = 0;
  bool too_large = false;
};

extern "C" std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<AnswerSink*>(user);
  const std::size_t bytes = size * count;
  if (sink.body->size() + bytes > sink.max_bytes) {
    sink.too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  append_wiped(*sink.body, data, bytes);
  return bytes;
}

// The stall guard. Progress is counted in bytes over each whole stall period, in either
// direction: a server that drips a byte a second moves too little to count as progress and
// is ended like a silent one. A long transfer that keeps above the floor still completes,
// unless the request has a deadline.
struct StallGuard {
  std::chrono::steady_clock::duration period{};
  curl_off_t min_bytes = 0;
  std::chrono::steady_clock::time_point window_start{};
  curl_off_t bytes_at_window_start = 0;
  bool stalled = false;
};

// "300 s", or "1500 ms" for a period that is no whole number of seconds.
std::string duration_text(std::chrono::milliseconds period) {
  if (period.count() % 1000 == 0) return std::to_string(period.count() / 1000) + " s";
  return std::to_string(period.count()) + " ms";
}

extern "C" int check_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& guard = *static_cast<StallGuard*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (now - guard.window_start < guard.period) return 0;
  const curl_off_t moved = downloaded + uploaded;
  if (moved - guard.bytes_at_window_start < guard.min_bytes) {
    guard.stalled = true;
    return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
  }
  guard.window_start = now;
  guard.bytes_at_window_start = moved;
  return 0;
}

// A 2xx body handed to the request's sink; any other status's body is dropped here.
struct SinkState {
  BodySink* sink = nullptr;
  CURL* easy = nullptr;
  bool decided = false;  // the status of this hop has been looked at
  bool dropping = false;
  bool stopped = false;

  std::optional<std::uint64_t> announced_length() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(length);
  }

  // false: the sink stopped the transfer.
  bool decide() {
    decided = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      dropping = true;
      return true;
    }
    stopped = !sink->begin(status, announced_length());
    return !stopped;
  }
};

extern "C" std::size_t write_to_sink(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<SinkState*>(user);
  const std::size_t n = size * count;
  if (!state->decided && !state->decide()) return 0;
  if (state->dropping) return n;
  if (!state->sink->write(std::string_view{data, n})) {
    state->stopped = true;
    return 0;
  }
  return n;
}

// Where a streamed body stands: the piece and the offset in it of the next byte to send.
struct PieceCursor {
  const BodyPieces* body = nullptr;
  std::size_t piece = 0;
  std::uint64_t offset = 0;
};

extern "C" std::size_t read_pieces(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* cursor = static_cast<PieceCursor*>(user);
  const auto& pieces = cursor->body->pieces;
  std::size_t room = size * count;
  std::size_t written = 0;
  while (room > 0 && cursor->piece < pieces.size()) {
    const BodyPiece& piece = pieces[cursor->piece];
    const auto left = static_cast<std::size_t>(std::min<std::uint64_t>(room, piece.size() - cursor->offset));
    if (piece.file < 0) {
      std::memcpy(buffer + written, piece.bytes.data() + cursor->offset, left);
    } else if (left > 0) {
      const long long got = file_ops::read_at(piece.file, buffer + written, left, cursor->offset);
      // A file shorter than announced would leave the request short of its Content-Length.
      if (got <= 0) return CURL_READFUNC_ABORT;
      if (static_cast<std::size_t>(got) < left) {
        written += static_cast<std::size_t>(got);
        cursor->offset += static_cast<std::uint64_t>(got);
        return written;
      }
    }
    written += left;
    room -= left;
    cursor->offset += left;
    if (cursor->offset == piece.size()) {
      ++cursor->piece;
      cursor->offset = 0;
    }
  }
  return written;
}

// libcurl rewinds the body when it has to send it again on a new connection.
extern "C" int seek_pieces(void* user, curl_off_t offset, int origin) {
  auto* cursor = static_cast<PieceCursor*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  auto left = static_cast<std::uint64_t>(offset);
  cursor->piece = 0;
  cursor->offset = 0;
  const auto& pieces = cursor->body->pieces;
  while (cursor->piece < pieces.size() && left >= pieces[cursor->piece].size()) {
    left -= pieces[cursor->piece].size();
    ++cursor->piece;
  }
  if (cursor->piece == pieces.size() && left > 0) return CURL_SEEKFUNC_FAIL;
  cursor->offset = left;
  return CURL_SEEKFUNC_OK;
}

// libcurl 7.88 has no option for the number of keep-alive probes.
extern "C" int set_socket_options(void*, curl_socket_t fd, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    sys::set_tcp_keepalive_probes(static_cast<std::uintptr_t>(fd), kKeepAliveProbes);
  }
  return CURL_SOCKOPT_OK;
}

// The header list holds copies of the bearer token: wipe them before libcurl frees them.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    for (curl_slist* item = list; item != nullptr; item = item->next) {
      std::string_view text{item->data};
      sys::wipe_bytes(item->data, text.size());
    }
    curl_slist_free_all(list);
  }
  bool add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out{text};
  curl_free(text);
  return out;
}

TransportError::Stage classify(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return TransportError::Stage::timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_PROXY: return TransportError::Stage::connect;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: {
      // These also end a refused proxy tunnel; the connection step failed when the TLS
      // handshake with the service never completed.
      curl_off_t handshake_done = 0;
      curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &handshake_done);
      return handshake_done == 0 ? TransportError::Stage::connect : TransportError::Stage::other;
    }
    default: return TransportError::Stage::other;
  }
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One lock per kind of shared data, as libcurl asks; each held only inside libcurl's calls.
struct ShareLocks {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

extern "C" void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ShareLocks*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
}

extern "C" void unlock_shared(CURL*, curl_lock_data data, void* user) {
  static_cast<ShareLocks*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
}

}  // namespace

std::uint64_t BodyPieces::size() const {
  std::uint64_t total = 0;
  for (const BodyPiece& piece : pieces) total += piece.size();
  return total;
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
  });
}

std::string encode_path_segment(std::string_view segment) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    const bool kept =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
    if (kept) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string form_urlencode(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    if (kept) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += form_urlencode(name);
    out.push_back('=');
    out += form_urlencode(value);
  }
  return out;
}

std::optional<Origin> origin_of(std::string_view url) {
  global_init();
  CurlUrl handle{curl_url(), &curl_url_cleanup};
  if (!handle) return std::nullopt;
  const std::string text{url};
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
  auto host = url_part(handle.get(), CURLUPART_HOST);
  auto port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  Origin origin{*scheme, *host, 0};
  for (auto& c : origin.host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  origin.port = std::stol(*port);
  return origin;
}

struct ConnectionPool::Impl {
  // At most this many finished clients' handles (and so their open connections) wait for the
  // next client; a burst of parallel calls beyond it closes the surplus.
  static constexpr std::size_t kMaxIdleHandles = 8;

  std::shared_ptr<const TlsTrust> trust;
  CURLSH* share = nullptr;
  ShareLocks share_locks;
  std::mutex idle_mutex;
  std::vector<CURL*> idle;  // most recently used last
  std::once_flag reader_started;
  std::thread reader;

  ~Impl() {
    if (reader.joinable()) reader.join();
    // The handles first: they hand their TLS sessions back to the share as they close.
    for (CURL* easy : idle) curl_easy_cleanup(easy);
    if (share != nullptr) curl_share_cleanup(share);
  }

  // A handle with the newest open connection when one waits; a new handle otherwise.
  CURL* take() {
    {
      std::lock_guard lock{idle_mutex};
      if (!idle.empty()) {
        CURL* easy = idle.back();
        idle.pop_back();
        return easy;
      }
    }
    CURL* easy = curl_easy_init();
    if (easy != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, share);
    return easy;
  }

  void give_back(CURL* easy) {
    // Drops every pointer into the client that used it (error buffer, body, callbacks' data);
    // the connection cache and the share stay.
    curl_easy_reset(easy);
    {
      std::lock_guard lock{idle_mutex};
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(easy);
        return;
      }
    }
    curl_easy_cleanup(easy);
  }
};

ConnectionPool::ConnectionPool(std::unique_ptr<Impl> impl) : impl_{std::move(impl)} {}
ConnectionPool::~ConnectionPool() = default;

void ConnectionPool::read_roots_in_background() {
  std::call_once(impl_->reader_started,
                 [this] { impl_->reader = std::thread{[trust = impl_->trust] { trust->prepare(); }}; });
}

bool ConnectionPool::roots_read() const { return impl_->trust->prepared(); }

std::shared_ptr<ConnectionPool> ConnectionPool::create(std::string_view root_pem) {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->trust = make_tls_trust(root_pem);
  impl->share = curl_share_init();
  if (impl->trust == nullptr || impl->share == nullptr) return nullptr;
  // Name lookups and TLS sessions only: libcurl's shared connection cache is not safe across
  // threads (a known libcurl bug), so open connections stay with their handles, which the pool
  // hands to one client at a time.
  const bool shared = curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &lock_shared) == CURLSHE_OK &&
                      curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &unlock_shared) == CURLSHE_OK &&
                      curl_share_setopt(impl->share, CURLSHOPT_USERDATA, &impl->share_locks) == CURLSHE_OK &&
                      curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                      curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!shared) return nullptr;
  return std::shared_ptr<ConnectionPool>{new ConnectionPool{std::move(impl)}};
}

struct HttpClient::Impl {
  CURL* easy = nullptr;
  std::shared_ptr<ConnectionPool> pool;
  HttpConfig config;
  std::array<char, CURL_ERROR_SIZE> error_text{};

  ~Impl() {
    if (easy != nullptr) pool->impl_->give_back(easy);
  }

  TransportError overdue() const {
    return TransportError{TransportError::Stage::timeout,
                          "no complete answer within the deadline of " + duration_text(*config.deadline)};
  }

  TransportError failure(CURLcode code) {
    std::string text = error_text[0] != '\0' ? std::string{error_text.data()} : curl_easy_strerror(code);
    return TransportError{classify(code, easy), std::move(text)};
  }

  // One hop: no redirect is followed here.
  tl::expected<HttpResponse, TransportError> perform(const std::string& url, Method method, const HttpBody* body,
                                                     const Secret* bearer,
                                                     const std::vector<std::pair<std::string, std::string>>& extra,
                                                     BodySink* sink,
                                                     std::optional<std::chrono::steady_clock::time_point> deadline) {
    using namespace std::chrono;
    if (deadline && steady_clock::now() >= *deadline) return tl::unexpected{overdue()};
    curl_easy_reset(easy);  // keeps the connection cache
    error_text[0] = '\0';
    HeaderList headers;
    bool built = headers.add("Accept: */*") && headers.add("X-Velnora-Client: " + config.version) &&
                 // libcurl would otherwise wait for "100 Continue" before larger bodies.
                 headers.add("Expect:");
    if (bearer != nullptr) {
      Secret line{std::string_view{"Authorization: Bearer "}};
      line.buffer().append(bearer->view());
      built = built && headers.add(line.buffer());
    }
    for (const auto& [name, value] : extra) built = built && headers.add(name + ": " + value);
    if (body != nullptr) {
      built = built && headers.add("Content-Type: " +
                                   (body->content_type.empty() ? std::string{"application/json"} : body->content_type));
    } else {
      // A bodyless POST would otherwise be labelled as a form.
      built = built && headers.add("Content-Type:");
    }
    if (!built) return tl::unexpected{TransportError{TransportError::Stage::other, "out of memory building headers"}};

    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    // Only the embedded root set: neither the system bundle nor the system folder.
    if (!pool->impl_->trust->apply(easy)) {
      return tl::unexpected{TransportError{TransportError::Stage::connect, "the root certificates could not be set"}};
    }
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
    if (deadline) {
      // Rounded up: curl ends the transfer at the deadline or just after it, never before.
      const auto left = ceil<milliseconds>(*deadline - steady_clock::now());
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<milliseconds::rep>(left.count(), 1)));
    }
    StallGuard guard{config.stall_timeout, static_cast<curl_off_t>(config.stall_min_bytes), steady_clock::now(), 0,
                     false};
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &check_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &guard);
    // An announced length over the bound is refused before the body is read; a streamed body's
    // sink applies its own bound.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                     sink == nullptr ? static_cast<curl_off_t>(config.max_answer_bytes) : curl_off_t{0});
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kIdleConnectionMaxAgeSecs);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSecs);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSecs);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &set_socket_options);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // followed by send(), hop by hop

    switch (method) {
      case Method::get: curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L); break;
      case Method::post: curl_easy_setopt(easy, CURLOPT_POST, 1L); break;
      case Method::put: curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT"); break;
      case Method::del: curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    }
    PieceCursor cursor;
    if (body != nullptr && body->pieces) {
      // Streamed with its known length: libcurl sends "Content-Length", not chunks.
      cursor.body = &*body->pieces;
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->pieces->size()));
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, &read_pieces);
      curl_easy_setopt(easy, CURLOPT_READDATA, &cursor);
      curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &seek_pieces);
      curl_easy_setopt(easy, CURLOPT_SEEKDATA, &cursor);
    } else if (body != nullptr) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->bytes.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->bytes.c_str());
    } else if (method == Method::post) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    }

    HttpResponse response;
    // A streamed body goes to the request's sink, which keeps its own bound; any other answer is
    // held in memory under the answer limit.
    AnswerSink answer{&response.body.buffer(), config.max_answer_bytes, false};
    SinkState sink_state{sink, easy};
    if (sink != nullptr) {
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_to_sink);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink_state);
    } else {
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_body);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    }

    const CURLcode code = curl_easy_perform(easy);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    if (sink_state.stopped) {
      return tl::unexpected{TransportError{TransportError::Stage::other, std::string{kStoppedBySink}}};
    }
    if (answer.too_large || (sink == nullptr && code == CURLE_FILESIZE_EXCEEDED)) {
      return tl::unexpected{TransportError{
          TransportError::Stage::other,
          "service answer is larger than the limit of " + std::to_string(config.max_answer_bytes) + " bytes"}};
    }
    if (guard.stalled) {
      return tl::unexpected{TransportError{TransportError::Stage::timeout,
                                           "transfer stalled: fewer than " + std::to_string(config.stall_min_bytes) +
                                               " bytes in " + duration_text(config.stall_timeout)}};
    }
    if (code == CURLE_OPERATION_TIMEDOUT && deadline) {
      // Once an answer has begun only the deadline's limit can end the transfer, even when
      // curl's clock ends it a little before ours; before that it may be the connect timeout.
      long started = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &started);
      if (started != 0 || steady_clock::now() >= *deadline) return tl::unexpected{overdue()};
    }
    if (code != CURLE_OK) return tl::unexpected{failure(code)};
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    // An empty 2xx body never reached the write callback.
    if (sink != nullptr && !sink_state.decided && !sink_state.decide()) {
      return tl::unexpected{TransportError{TransportError::Stage::other, std::string{kStoppedBySink}}};
    }
    return response;
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_{std::move(impl)} {}
HttpClient::~HttpClient() = default;

std::unique_ptr<HttpClient> HttpClient::create(HttpConfig config) {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->pool = config.pool != nullptr ? config.pool : ConnectionPool::create(config.root_pem);
  if (impl->pool == nullptr) return nullptr;
  impl->easy = impl->pool->impl_->take();
  if (impl->easy == nullptr) return nullptr;
  impl->config = std::move(config);
  return std::unique_ptr<HttpClient>{new HttpClient{std::move(impl)}};
}

tl::expected<HttpResponse, TransportError> HttpClient::send(const HttpRequest& request) {
  if (request.bearer != nullptr && !is_valid_header_value(request.bearer->view())) {
    return tl::unexpected{TransportError{TransportError::Stage::other, "invalid header value"}};
  }
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_value(name) || !is_valid_header_value(value)) {
      return tl::unexpected{TransportError{TransportError::Stage::other, "invalid header value"}};
    }
  }
  const std::optional<Origin> home = origin_of(request.url);
  if (!home) {
    return tl::unexpected{TransportError{TransportError::Stage::other, "builder error: invalid URL"}};
  }

  std::string url = request.url;
  Method method = request.method;
  const HttpBody* body = request.body ? &*request.body : nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (impl_->config.deadline) deadline = std::chrono::steady_clock::now() + *impl_->config.deadline;
  for (int hop = 0;; ++hop) {
    const std::optional<Origin> here = origin_of(url);
    // Credentials go to the request's own origin only.
    const Secret* bearer = here == home ? request.bearer : nullptr;
    auto response = impl_->perform(url, method, body, bearer, request.headers, request.sink, deadline);
    if (!response || !is_redirect(response->status)) return response;

    char* location = nullptr;
    curl_easy_getinfo(impl_->easy, CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr) return response;
    const std::string next{location};
    const std::optional<Origin> there = origin_of(next);
    if (!there || there->scheme != "https") {
      log::debug(kTarget, "redirect not followed: not https");
      return response;
    }
    Method next_method = method;
    const HttpBody* next_body = body;
    const long status = response->status;
    if (status == 303 ? method != Method::get : (status == 301 || status == 302) && method == Method::post) {
      next_method = Method::get;
      next_body = nullptr;
    }
    if (next_body != nullptr && there != home) {
      log::debug(kTarget, "redirect not followed: it would carry the request body to another origin");
      return response;
    }
    if (hop + 1 > kMaxRedirects) {
      return tl::unexpected{TransportError{TransportError::Stage::other,
                                           "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed"}};
    }
    url = next;
    method = next_method;
    body = next_body;
  }
}

}  // namespace velno::api
