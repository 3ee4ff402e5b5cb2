/*
 * Checks the file hashing against fixed hex digests and against the tests' own reference hash. It
 * uses an empty file, a three-byte file and a million-byte file, so input that spans many blocks
 * is covered. It also checks that a missing file gives an io error.
 */
#include "common/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fakes/sha256_reference.hpp"
#include "fakes/temp_folder.hpp"

namespace velno {
namespace {

TEST(Sha256File, KnownDigestsIncludingFilesLongerThanOneBlock) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* digest;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"a million a's (16 blocks and a part)", std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  testing::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder.path() / "file";
    testing::write_file(path, c.bytes);
    // The two checks compare the production digest and the reference digest with the same expected
    // text.
    EXPECT_EQ(sha256_file_hex(path).value(), c.digest);
    EXPECT_EQ(testing::sha256_hex(c.bytes), c.digest) << "the tests' own reference digest";
  }
}

TEST(Sha256File, AMissingFileIsAnIoError) {
  testing::TempFolder folder;
  const auto digest = sha256_file_hex(folder.path() / "missing.wav");
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().kind(), ErrorKind::io);
}

}  // namespace
}  // namespace velno
