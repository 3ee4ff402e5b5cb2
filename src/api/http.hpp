// The HTTPS transport of the service client on libcurl: one request, its redirects and its
// answer, with the connection rules every service call shares. What a status or a body
// means belongs to api/client; nothing here logs a header, a body or a token.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "common/secret.hpp"

namespace velno::api {

/// A failure that produced no usable answer, classified for map_transport_error.
struct TransportError {
  enum class Stage : std::uint8_t {
    connect,  // name resolution, TCP, proxy tunnel, TLS handshake or certificate check
    timeout,  // the connect time-out or the stall guard
    other,    // a broken connection after it was made, a request that could not be built, ...
  };
  Stage stage = Stage::other;
  std::string text;  // the HTTP layer's own text; never a header or body
};

enum class Method : std::uint8_t { get, post, put, del };

/// One piece of a streamed body: bytes in memory, or `file_size` bytes of an open file (a
/// file_ops descriptor) from its start, read as they are sent.
struct BodyPiece {
  BodyPiece(std::string_view memory) : bytes{memory} {}  // NOLINT: a piece of bytes reads as one
  BodyPiece(int fd, std::uint64_t size) : file{fd}, file_size{size} {}
  std::string_view bytes;
  int file = -1;
  std::uint64_t file_size = 0;
  std::uint64_t size() const { return file < 0 ? bytes.size() : file_size; }
};

/// A body read piece by piece straight from storage that `owner` keeps alive (memory and open
/// files): sent with its exact "Content-Length", never chunked, never gathered into one buffer.
/// A file that holds fewer bytes than its piece says when it is read fails the transfer.
struct BodyPieces {
  std::vector<BodyPiece> pieces;
  std::shared_ptr<const void> owner;
  std::uint64_t size() const;
};

struct HttpBody {
  std::string content_type;  // empty: "application/json"
  Secret bytes;              // may carry a password or a token: wiped after use
  /// When set, sent instead of `bytes`.
  std::optional<BodyPieces> pieces = std::nullopt;
};

/// Takes the body of a 2xx answer piece by piece as it arrives, in place of
/// HttpResponse::body; the bodies of other answers are dropped. Called on the sending thread.
class BodySink {
 public:
  virtual ~BodySink() = default;
  /// Once, before the first byte (also for an empty body): the status and the announced
  /// length, nullopt when the answer announces none. false stops the transfer.
  virtual bool begin(long status, std::optional<std::uint64_t> content_length) = 0;
  /// The next piece of the body. false stops the transfer.
  virtual bool write(std::string_view bytes) = 0;
};

struct HttpRequest {
  Method method = Method::get;
  std::string url;  // absolute https URL with its query already encoded
  /// Sent as "Authorization: Bearer <token>" to the request's own origin only.
  const Secret* bearer = nullptr;
  std::optional<HttpBody> body;
  /// Further headers ("Idempotency-Key"); names and values are checked like the bearer token.
  std::vector<std::pair<std::string, std::string>> headers;
  /// When set, a 2xx body streams into it (constant memory) and a sink that stops the
  /// transfer makes send() fail with kStoppedBySink.
  BodySink* sink = nullptr;
};

/// The text of the TransportError when the request's sink stopped the transfer.
inline constexpr std::string_view kStoppedBySink = "transfer stopped by the receiver";

struct HttpResponse {
  long status = 0;
  Secret body;  // a token answer carries secrets: wiped with the response
};

class ConnectionPool;

struct HttpConfig {
  std::string version;        // "X-Velnora-Client"
  std::string_view root_pem;  // the only certificates a server may chain to
  std::chrono::milliseconds connect_timeout{30'000};
  /// A transfer that moves fewer than `stall_min_bytes` in either direction over a whole
  /// period of `stall_timeout` is ended: the floor under its rate.
  std::chrono::milliseconds stall_timeout{300'000};
  std::uint64_t stall_min_bytes = 4096;
  /// When set, the whole exchange (connection, redirects and the answer's last byte) must end
  /// within it, or it is ended as a time-out.
  std::optional<std::chrono::milliseconds> deadline = std::nullopt;
  /// The largest answer body read; the largest legitimate answer is a history page.
  std::size_t max_answer_bytes = std::size_t{4} << 20;
  /// Where the client's connection comes from and goes back to; its roots replace `root_pem`.
  /// Null: a pool of the client's own, made from `root_pem`, so nothing outlives the client.
  std::shared_ptr<ConnectionPool> pool = nullptr;
};

/// What the clients of one pool share: the root certificates, read once; name lookups and TLS
/// sessions; and the connections of finished clients, kept open (90 s idle at most) for the
/// next client to the same origin. Thread-safe: any number of clients on any threads, each
/// connection serving one client at a time.
class ConnectionPool {
 public:
  /// nullptr only when libcurl cannot create its handles (not on a supported system).
  static std::shared_ptr<ConnectionPool> create(std::string_view root_pem);
  ~ConnectionPool();
  /// Starts reading the root certificates on a thread of its own, so that the first
  /// connection does not wait for it (a client that connects meanwhile waits for that one
  /// read). The pool's end waits for the thread. Once per pool; later calls do nothing.
  void read_roots_in_background();
  /// True once the root certificates have been read.
  bool roots_read() const;
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

 private:
  friend class HttpClient;
  struct Impl;
  explicit ConnectionPool(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// One HTTP client: a connection taken from its pool, used by one thread at a time, handed
/// back to the pool when the client ends. Blocks.
class HttpClient {
 public:
  /// nullptr only when libcurl cannot create a handle (not on a supported system).
  static std::unique_ptr<HttpClient> create(HttpConfig config);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// Sends the request and follows https redirects (at most 10). Blocks until the whole
  /// answer has arrived or the transfer failed.
  tl::expected<HttpResponse, TransportError> send(const HttpRequest& request);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// True when `value` may be sent as a header value: no CR, LF, NUL or other control byte.
bool is_valid_header_value(std::string_view value);

/// Percent-encodes one path segment: every byte but ALPHA, DIGIT, "-", "_" and "~". The dot
/// is encoded too, so that an id "." or ".." cannot be read as a dot segment and change the path.
std::string encode_path_segment(std::string_view segment);

/// application/x-www-form-urlencoded: ALPHA, DIGIT and "*-._" kept, space as "+", every
/// other byte as upper-case %XX.
std::string form_urlencode(std::string_view text);
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

/// The origin (scheme, host and effective port) of an absolute URL, for redirect checks;
/// nullopt when the URL cannot be parsed.
struct Origin {
  std::string scheme;
  std::string host;
  long port = 0;
  friend bool operator==(const Origin&, const Origin&) = default;
};
std::optional<Origin> origin_of(std::string_view url);

}  // namespace velno::api
