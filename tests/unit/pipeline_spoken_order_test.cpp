// The order of the dictations' pastes, on the manual runtime's clock: a transcribed dictation
// waits for the ones stopped before it.
#include "pipeline/spoken_order.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "fakes/manual_runtime.hpp"

namespace velno::pipeline {
namespace {

using namespace std::chrono_literals;

class SpokenOrderTest : public ::testing::Test {
 protected:
  /// Starts `turn`'s wait; `at` is set to the clock, and `left` to its answer, when it ends.
  struct Waiting {
    std::optional<runtime::Duration> at;
    std::size_t left = 0;
  };
  void wait(SpokenOrder::Turn& turn, Waiting& waiting, runtime::Duration bound = kEarlierTranscriptionBound) {
    runtime.spawn(wait_task(turn, waiting, bound));
    runtime.run_until_idle();
  }

  runtime::Task<void> wait_task(SpokenOrder::Turn& turn, Waiting& waiting, runtime::Duration bound) {
    waiting.left = co_await turn.wait_for_earlier(runtime, bound);
    waiting.at = runtime.elapsed();
  }

  testing::ManualRuntime runtime;
  SpokenOrder order;
};

TEST_F(SpokenOrderTest, ALaterDictationPastesOnlyOnceTheEarlierOneHasPasted) {
  SpokenOrder::Turn first = order.take();
  SpokenOrder::Turn second = order.take();
  second.transcribed();  // its answer came first
  Waiting waiting;
  wait(second, waiting);
  runtime.advance(2s);
  EXPECT_FALSE(waiting.at) << "the first is still being transcribed";
  first.transcribed();
  runtime.advance(40s);
  EXPECT_FALSE(waiting.at) << "the first is transcribed but not pasted yet: no bound on that";
  first.done();
  runtime.run_until_idle();
  EXPECT_EQ(waiting.at, 42s);
  EXPECT_EQ(waiting.left, 0U);
}

TEST_F(SpokenOrderTest, AnEarlierDictationThatEndsWithoutATextLetsTheLaterOnesGoAtOnce) {
  struct Case {
    const char* name;
    bool dropped;  // its task ended (the turn destroyed) rather than failed
  };
  for (const Case c : {Case{"failed", false}, Case{"its task dropped", true}}) {
    SCOPED_TRACE(c.name);
    std::optional<SpokenOrder::Turn> first{order.take()};
    SpokenOrder::Turn second = order.take();
    SpokenOrder::Turn third = order.take();
    Waiting second_waits;
    Waiting third_waits;
    wait(third, third_waits);
    second.transcribed();
    wait(second, second_waits);
    runtime.advance(3s);
    if (c.dropped) {
      first.reset();
    } else {
      first->done();
    }
    runtime.run_until_idle();
    ASSERT_TRUE(second_waits.at);
    EXPECT_EQ(*second_waits.at, runtime.elapsed()) << "at once";
    EXPECT_FALSE(third_waits.at) << "the second, transcribed, pastes first";
    second.done();
    runtime.run_until_idle();
    EXPECT_EQ(third_waits.at, runtime.elapsed());
    third.done();
  }
}

TEST_F(SpokenOrderTest, AnEarlierDictationStillBeingTranscribedIsWaitedForOnlyUpToTheBound) {
  SpokenOrder::Turn stuck = order.take();
  SpokenOrder::Turn second = order.take();
  SpokenOrder::Turn third = order.take();
  second.transcribed();
  third.transcribed();
  Waiting second_waits;
  Waiting third_waits;
  runtime.advance(1s);
  wait(second, second_waits);
  runtime.advance(2s);
  wait(third, third_waits);
  runtime.advance(kEarlierTranscriptionBound - 2s - 1ms);
  EXPECT_FALSE(second_waits.at);
  runtime.advance(1ms);
  EXPECT_EQ(second_waits.at, 1s + kEarlierTranscriptionBound);
  EXPECT_EQ(second_waits.left, 1U);
  // The third gives up on the stuck one too, but still follows the second, which is pasting.
  runtime.advance(2s);
  EXPECT_FALSE(third_waits.at);
  second.done();
  runtime.run_until_idle();
  EXPECT_EQ(third_waits.at, 3s + kEarlierTranscriptionBound);
  EXPECT_EQ(third_waits.left, 1U);

  // The stuck one lands after them when it is answered at last, and waits for nobody.
  stuck.transcribed();
  Waiting stuck_waits;
  wait(stuck, stuck_waits);
  EXPECT_EQ(stuck_waits.at, runtime.elapsed());
}

TEST_F(SpokenOrderTest, NothingEarlierOrOnlyLaterDictationsMeanNoWait) {
  SpokenOrder::Turn first = order.take();
  SpokenOrder::Turn second = order.take();  // still being transcribed: later, never waited for
  first.transcribed();
  Waiting waiting;
  wait(first, waiting);
  EXPECT_EQ(waiting.at, 0s);
  EXPECT_EQ(waiting.left, 0U);
}

}  // namespace
}  // namespace velno::pipeline
