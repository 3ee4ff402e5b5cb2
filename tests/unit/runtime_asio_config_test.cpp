#include <gtest/gtest.h>

#include <cstdlib>

#include <asio/detail/config.hpp>

#include "fakes/asio_first_config.hpp"

namespace velno::runtime {
namespace {

// Asio's allocate and free are inline functions that pick aligned_alloc/free or new/delete by
// a macro of the standard library: if the choice followed the include order, a file that
// includes Asio first would free with `delete` what another allocated with aligned_alloc.
TEST(AsioConfiguration, AllocationPairDoesNotDependOnTheIncludeOrder) {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
  constexpr bool kAlignedAllocHere = true;
#else
  constexpr bool kAlignedAllocHere = false;
#endif
  EXPECT_EQ(testing::asio_aligned_alloc_when_included_first(), kAlignedAllocHere);
}

}  // namespace
}  // namespace velno::runtime
