# The headers nearly every test file includes, compiled once per test program instead of once per
# file: GoogleTest and GoogleMock's templates are most of a test file's compile time.
set(velno_test_precompiled_headers <gtest/gtest.h> <gmock/gmock.h> <chrono> <filesystem> <fstream> <functional>
  <future> <memory> <optional> <string> <thread> <vector>)
