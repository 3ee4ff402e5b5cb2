// The test certificate authority that signs the local stand-in's certificates at test time.
// Only test binaries link it (velno_test_ca); the product never trusts it.
#pragma once

#include <string_view>

namespace velno::testing {

/// The authority's certificate (PEM), embedded when the tests are built.
std::string_view test_ca_pem();

}  // namespace velno::testing
