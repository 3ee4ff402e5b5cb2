// Asio's allocation choice in a file that includes Asio before any standard header.
#pragma once

namespace velno::testing {

/// Whether Asio allocates with aligned_alloc (and frees with free) in such a file.
bool asio_aligned_alloc_when_included_first();

}  // namespace velno::testing
