#include "audio/requests.hpp"

#include <utility>

namespace velno::audio {

RequestSender::RequestSender(std::shared_ptr<detail::RequestQueue> queue) : queue_{std::move(queue)} {
  if (!queue_) return;
  std::lock_guard lock{queue_->mutex};
  ++queue_->senders;
}

RequestSender::RequestSender(const RequestSender& other) : RequestSender{other.queue_} {}

RequestSender& RequestSender::operator=(const RequestSender& other) {
  if (this != &other) *this = RequestSender{other};
  return *this;
}

RequestSender& RequestSender::operator=(RequestSender&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

RequestSender::~RequestSender() { release(); }

void RequestSender::release() {
  const auto queue = std::exchange(queue_, nullptr);
  if (!queue) return;
  std::lock_guard lock{queue->mutex};
  if (--queue->senders == 0) queue->available.notify_all();
}

tl::expected<void, AudioRequest> RequestSender::send(AudioRequest request) {
  if (!queue_) return tl::unexpected<AudioRequest>{std::move(request)};
  {
    std::lock_guard lock{queue_->mutex};
    if (!queue_->receiver_alive) return tl::unexpected<AudioRequest>{std::move(request)};
    queue_->requests.push_back(std::move(request));
  }
  queue_->available.notify_one();
  return {};
}

RequestReceiver::~RequestReceiver() {
  if (!queue_) return;
  std::deque<AudioRequest> dropped;
  {
    std::lock_guard lock{queue_->mutex};
    queue_->receiver_alive = false;
    dropped.swap(queue_->requests);
  }
  // `dropped` goes here, outside the lock: releasing the reply senders wakes their callers.
}

std::optional<AudioRequest> RequestReceiver::receive() {
  std::unique_lock lock{queue_->mutex};
  queue_->available.wait(lock, [&] { return !queue_->requests.empty() || queue_->senders == 0; });
  if (queue_->requests.empty()) return std::nullopt;
  AudioRequest request = std::move(queue_->requests.front());
  queue_->requests.pop_front();
  return request;
}

RequestChannel make_request_channel() {
  auto queue = std::make_shared<detail::RequestQueue>();
  return RequestChannel{RequestSender{queue}, RequestReceiver{queue}};
}

}  // namespace velno::audio
