// Asio's configuration as a file sees it that includes Asio before any standard header, the way
// src/runtime/asio_impl.cpp does. Keep this include first.
#include <asio/detail/config.hpp>

#include "fakes/asio_first_config.hpp"

namespace velno::testing {

bool asio_aligned_alloc_when_included_first() {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
  return true;
#else
  return false;
#endif
}

}  // namespace velno::testing
