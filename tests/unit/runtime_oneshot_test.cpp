/*
 * These tests cover the oneshot channel, a Sender and Receiver pair that carries at most one
 * value. A task receives by awaiting receive(); a plain thread uses wait or wait_for. Both report
 * tl::expected of the value or a RecvError, either closed or timed_out. send answers with the
 * value itself as its error when it cannot deliver it. The tests check delivery before and during
 * a wait, a dropped sender waking the receiver as closed, a timeout that keeps the receiver
 * usable, undeliverable values coming back, and which thread a woken task resumes on.
 */
#include "runtime/oneshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "fakes/manual_runtime.hpp"
#include "runtime/runtime.hpp"

namespace velno::runtime {
namespace {

using namespace std::chrono_literals;
using velno::testing::ManualRuntime;

constexpr auto kHandOff = 5s;  // bound for hand-offs between threads; reached only on failure

using Outcome = tl::expected<std::string, RecvError>;

// The receiver is taken by value and moved into receive(), so the task owns it and uses it up.
Task<Outcome> receive_string(Receiver<std::string> receiver) { co_return co_await std::move(receiver).receive(); }

TEST(Oneshot, ATaskGetsTheValueWhetherItWasSentBeforeOrWhileItWaits) {
  ManualRuntime runtime;
  {
    SCOPED_TRACE("sent before the task waits");
    auto channel = oneshot<std::string>();
    // The value is stored before any receiver waits, so block_on finds it ready.
    ASSERT_TRUE(channel.sender.send("early").has_value());
    EXPECT_EQ(runtime.block_on(receive_string(std::move(channel.receiver))), Outcome{"early"});
  }
  {
    SCOPED_TRACE("sent from another thread while the task waits");
    auto channel = oneshot<std::string>();
    auto received = runtime.spawn_future(receive_string(std::move(channel.receiver)));
    runtime.run_until_idle();
    // The future is not ready after an idle run, which proves the task is parked in receive rather
    // than finished.
    ASSERT_NE(received.wait_for(0s), std::future_status::ready);
    // The lambda owns the sender, so the sender is destroyed when the thread ends, after its send.
    std::thread sender{[tx = std::move(channel.sender)]() mutable { (void)tx.send("late"); }};
    sender.join();
    // The send on the other thread only woke the task. Running the manual runtime again lets it
    // resume and finish.
    runtime.run_until_idle();
    ASSERT_EQ(received.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(received.get(), Outcome{"late"});
  }
}

TEST(Oneshot, ADroppedSenderWakesTheReceiverAsClosed) {
  {
    SCOPED_TRACE("a waiting task");
    ManualRuntime runtime;
    auto channel = oneshot<std::string>();
    auto received = runtime.spawn_future(receive_string(std::move(channel.receiver)));
    runtime.run_until_idle();
    { Sender<std::string> dropped = std::move(channel.sender); }
    runtime.run_until_idle();
    ASSERT_EQ(received.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(received.get(), (Outcome{tl::unexpect, RecvError::closed}));
  }
  {
    SCOPED_TRACE("a waiting plain thread");
    auto channel = oneshot<std::string>();
    // The sender dies at the end of the thread's lambda. wait() blocks until then and returns
    // closed instead of hanging.
    std::thread dropper{[tx = std::move(channel.sender)]() mutable { Sender<std::string> gone = std::move(tx); }};
    EXPECT_EQ(channel.receiver.wait(), (Outcome{tl::unexpect, RecvError::closed}));
    dropper.join();
  }
}

TEST(Oneshot, WaitForTimesOutAndLeavesTheReceiverUsable) {
  auto channel = oneshot<std::string>();
  // Nothing has been sent, so 1 ms runs out with timed_out.
  EXPECT_EQ(channel.receiver.wait_for(1ms), (Outcome{tl::unexpect, RecvError::timed_out}));
  ASSERT_TRUE(channel.sender.send("after the timeout").has_value());
  // A zero duration still returns a value that is already there, so wait_for(0ms) works as a poll.
  EXPECT_EQ(channel.receiver.wait_for(0ms), Outcome{"after the timeout"});
  // Used up: nothing more can arrive.
  EXPECT_EQ(channel.receiver.wait_for(0ms), (Outcome{tl::unexpect, RecvError::closed}));
}

TEST(Oneshot, AValueThatCannotBeDeliveredComesBackToTheSender) {
  {
    SCOPED_TRACE("the receiver is gone");
    auto channel = oneshot<std::string>();
    { Receiver<std::string> dropped = std::move(channel.receiver); }
    // With the receiver gone, send hands the string back as its error instead of dropping it.
    const auto sent = channel.sender.send("reply");
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), "reply");
  }
  {
    SCOPED_TRACE("the sender has already sent");
    auto channel = oneshot<std::string>();
    ASSERT_TRUE(channel.sender.send("first").has_value());
    // A second send is refused and returns its own value. The first value stays in the channel for
    // the receiver.
    const auto again = channel.sender.send("second");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "second");
    EXPECT_EQ(channel.receiver.wait_for(0ms), Outcome{"first"});
  }
}

// waiting is set before the await, so the test knows the task is already running when it sends.
// The received value is discarded, since only the resuming thread matters.
Task<std::thread::id> thread_after_reply(Receiver<int> receiver, std::promise<void>& waiting) {
  waiting.set_value();
  (void)co_await std::move(receiver).receive();
  co_return std::this_thread::get_id();
}

TEST(Oneshot, TheTaskResumesOnItsWorkerNeverOnTheSendingThread) {
  Runtime runtime{Runtime::Options{.worker_threads = 1, .blocking_threads = 1, .on_task_failure = {}}};
  auto channel = oneshot<int>();
  std::promise<void> waiting;
  auto resumed_on = runtime.spawn_future(thread_after_reply(std::move(channel.receiver), waiting));
  auto waiting_future = waiting.get_future();
  // Sending only after this point makes the send wake a parked task rather than fill the channel
  // ahead of it.
  ASSERT_TRUE(waiting_future.wait_for(kHandOff) == std::future_status::ready);

  std::thread::id sender_id;
  std::thread sender{[&] {
    sender_id = std::this_thread::get_id();
    (void)channel.sender.send(1);
  }};
  sender.join();
  ASSERT_EQ(resumed_on.wait_for(kHandOff), std::future_status::ready);
  const auto resumed = resumed_on.get();
  // The sender's thread only wakes the task; it does not resume it inline. The task also does not
  // run on the test thread.
  EXPECT_NE(resumed, sender_id);
  EXPECT_NE(resumed, std::this_thread::get_id());
}

}  // namespace
}  // namespace velno::runtime
