#include "runtime/detail/parking.hpp"

#include <stdexcept>

#include <asio/execution/context.hpp>
#include <asio/query.hpp>

namespace velno::runtime::detail {

namespace {

// Ties a lot to a worker context so that a task can find it from its executor, and closes it
// when the context shuts down, before the context's queues are destroyed.
class LotService final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;  // NOLINT: Asio finds services by this member

  explicit LotService(asio::execution_context& context)
      : asio::execution_context::service{context}, lot{std::make_shared<ParkingLot>()} {}

  void shutdown() override { lot->close(); }

  std::shared_ptr<ParkingLot> lot;
};

asio::execution_context::id LotService::id;

}  // namespace

void ParkingLot::Ticket::wake() const {
  if (const auto owner = lot.lock()) owner->unpark(id);
}

std::uint64_t ParkingLot::add(std::unique_ptr<Parked>& parked) {
  std::lock_guard lock{mutex_};
  if (closed_) return 0;
  const std::uint64_t id = next_id_++;
  parked_.emplace(id, std::move(parked));
  return id;
}

void ParkingLot::unpark(std::uint64_t id) {
  std::unique_ptr<Parked> parked;  // declared first: the emptied handler is freed after unlocking
  std::lock_guard lock{mutex_};
  // Posting under the lock: close() cannot finish, and so the runtime cannot destroy the
  // context this posts to, while the post is under way.
  if (closed_) return;
  const auto found = parked_.find(id);
  if (found == parked_.end()) return;
  parked = std::move(found->second);
  parked_.erase(found);
  parked->post();
}

void ParkingLot::close() {
  std::unordered_map<std::uint64_t, std::unique_ptr<Parked>> dropped;
  {
    std::lock_guard lock{mutex_};
    closed_ = true;
    dropped.swap(parked_);
  }
  // Dropping a parked task destroys its coroutine frames, whose destructors may wake other
  // tickets of this lot: outside the lock.
  dropped.clear();
}

std::shared_ptr<ParkingLot> ParkingLot::of(asio::execution_context& context) {
  return asio::use_service<LotService>(context).lot;
}

std::shared_ptr<ParkingLot> ParkingLot::of(const asio::any_io_executor& executor) {
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  if (!asio::has_service<LotService>(context)) {
    throw std::logic_error("a runtime wait was awaited on an executor that belongs to no runtime");
  }
  return asio::use_service<LotService>(context).lot;
}

}  // namespace velno::runtime::detail
