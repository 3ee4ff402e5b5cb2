// The audio worker's request channel: the requests, each carrying the sending end of its own
// one-shot reply, and an unbounded first-in-first-out queue with any number of senders and one
// receiver. Serving the requests belongs to the worker (audio/session).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "common/types.hpp"
#include "common/uuid.hpp"
#include "error.hpp"
#include "runtime/oneshot.hpp"

namespace velno::audio {

/// What Status answers while a capture runs.
struct CaptureSnapshot {
  std::string uuid;  // hyphenated lower-case
  std::uint64_t elapsed_ms = 0;
  friend bool operator==(const CaptureSnapshot&, const CaptureSnapshot&) = default;
};

struct StartRequest {
  std::string language;
  std::optional<std::string> device;  // preferred input device name
  runtime::Sender<Result<Uuid>> reply;
};
struct StopRequest {
  runtime::Sender<Result<RecordingResult>> reply;
};
struct StatusRequest {
  runtime::Sender<std::optional<CaptureSnapshot>> reply;
};
struct ListDevicesRequest {
  runtime::Sender<Result<std::vector<AudioDevice>>> reply;
};
struct StartMonitorRequest {
  std::optional<std::string> device;  // preferred input device name
  runtime::Sender<Result<void>> reply;
};
struct StopMonitorRequest {
  runtime::Sender<std::monostate> reply;
};
/// Orderly exits: finalize the running capture's WAV as the worker's end would (no sidecar,
/// the worker idle afterwards, nothing else touched). Replies whether a capture was running.
struct ReleaseCaptureRequest {
  runtime::Sender<bool> reply;
};

using AudioRequest = std::variant<StartRequest, StopRequest, StatusRequest, ListDevicesRequest, StartMonitorRequest,
                                  StopMonitorRequest, ReleaseCaptureRequest>;

namespace detail {
struct RequestQueue {
  std::mutex mutex;
  std::condition_variable available;
  std::deque<AudioRequest> requests;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

/// A sending end. Copies are further sending ends; the channel closes for the receiver once
/// every one of them is gone and the queue is empty. Any thread.
class RequestSender {
 public:
  RequestSender() = default;
  explicit RequestSender(std::shared_ptr<detail::RequestQueue> queue);
  RequestSender(const RequestSender& other);
  RequestSender& operator=(const RequestSender& other);
  RequestSender(RequestSender&& other) noexcept = default;
  RequestSender& operator=(RequestSender&& other) noexcept;
  ~RequestSender();

  /// Never blocks. When the receiver is gone (or this end is empty) the request comes back.
  tl::expected<void, AudioRequest> send(AudioRequest request);

 private:
  void release();
  std::shared_ptr<detail::RequestQueue> queue_;
};

/// The one receiving end. Dropping it drops the requests still queued (their callers learn
/// that the reply channel closed empty) and makes every later send fail.
class RequestReceiver {
 public:
  explicit RequestReceiver(std::shared_ptr<detail::RequestQueue> queue) : queue_{std::move(queue)} {}
  RequestReceiver(RequestReceiver&&) noexcept = default;
  RequestReceiver& operator=(RequestReceiver&&) noexcept = delete;
  ~RequestReceiver();

  /// Blocks until a request is queued; nullopt once the channel is closed (no sender left and
  /// nothing queued). The receiving thread only.
  std::optional<AudioRequest> receive();

 private:
  std::shared_ptr<detail::RequestQueue> queue_;
};

struct RequestChannel {
  RequestSender sender;
  RequestReceiver receiver;
};
RequestChannel make_request_channel();

}  // namespace velno::audio
