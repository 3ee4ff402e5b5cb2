/*
 * Checks Guarded, which holds a value behind a lock that is taken through lock(). A guard released
 * while its holder throws marks the value poisoned. The value stays readable afterwards, with the
 * last write still in it, and later guards report the poisoning.
 */
#include "common/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velno {
namespace {

TEST(Guarded, AHolderThatThrowsPoisonsTheValueButLeavesItReadable) {
  Guarded<std::string> value{"before"};
  EXPECT_FALSE(value.lock().was_poisoned());
  try {
    auto guard = value.lock();
    *guard = "half-written";
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.is_poisoned());
  auto guard = value.lock();
  EXPECT_TRUE(guard.was_poisoned());
  EXPECT_EQ(*guard, "half-written");
}

// A guard that is taken and released inside a destructor run by unwinding has seen no new throw,
// so it must leave the value unpoisoned even though an exception is in flight.
TEST(Guarded, AGuardCreatedDuringUnwindingWithoutANewFailureDoesNotPoison) {
  Guarded<int> value{1};
  struct ReadsOnUnwind {
    Guarded<int>& v;
    ~ReadsOnUnwind() { *v.lock() += 1; }  // runs while an exception is in flight
  };
  try {
    ReadsOnUnwind reader{value};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_EQ(*value.lock(), 2);
}

TEST(Guarded, SerialisesWriters) {
  Guarded<int> counter{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Four threads each add 10000 through a fresh guard; any lost increment would leave the
      // total below 40000.
      for (int i = 0; i < 10000; ++i) *counter.lock() += 1;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*counter.lock(), 40000);
}

}  // namespace
}  // namespace velno
