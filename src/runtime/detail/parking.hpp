// Tasks parked until some other thread wakes them (a reply, a finished blocking call, a test
// clock). The lot holds each suspended task's resumption outside Asio's queues, so it must be
// closed before its worker context is destroyed: closing drops every parked task and makes later
// wakes do nothing, also from threads that outlive the runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>

namespace velno::runtime::detail {

class ParkingLot : public std::enable_shared_from_this<ParkingLot> {
 public:
  /// A claim on one parked task. Waking it more than once, or after the lot closed, does nothing.
  struct Ticket {
    std::weak_ptr<ParkingLot> lot;
    std::uint64_t id = 0;
    /// Any thread. Posts the task's resumption to its own executor; it never runs inline.
    void wake() const;
  };

  /// Any thread. Keeps `handler` until the ticket is woken; a closed lot drops it at once.
  template <class Handler>
  Ticket park(Handler handler) {
    std::unique_ptr<Parked> parked = std::make_unique<ParkedHandler<Handler>>(std::move(handler));
    const std::uint64_t id = add(parked);
    return Ticket{weak_from_this(), id};
  }

  /// Any thread. Drops every parked task and refuses later ones.
  void close();

  /// The lot of a worker context, created on first use; the context's shutdown closes it.
  static std::shared_ptr<ParkingLot> of(asio::execution_context& context);
  /// The lot of the context behind `executor`. A logic_error when that context has no lot
  /// (the executor does not belong to a runtime).
  static std::shared_ptr<ParkingLot> of(const asio::any_io_executor& executor);

 private:
  struct Parked {
    virtual ~Parked() = default;
    virtual void post() = 0;
  };
  template <class Handler>
  struct ParkedHandler final : Parked {
    explicit ParkedHandler(Handler h) : handler{std::move(h)} {}
    void post() override { asio::post(std::move(handler)); }
    Handler handler;
  };

  // Takes `parked` unless the lot is closed; then it stays with the caller, to be dropped
  // outside the lock. 0 means refused.
  std::uint64_t add(std::unique_ptr<Parked>& parked);
  void unpark(std::uint64_t id);

  std::mutex mutex_;
  bool closed_ = false;
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::uint64_t, std::unique_ptr<Parked>> parked_;
};

}  // namespace velno::runtime::detail
