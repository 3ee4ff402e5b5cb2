// Reading data-folder files on Windows: only regular files, never waiting on a pipe, never
// through a link, and within the stated size.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "common/file_ops.hpp"
#include "common/regular_file.hpp"

namespace velno {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder named after the process id, holding the four-byte plain.txt and an
// empty subfolder, so tests never see one another's files.
class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velno-regular-" + std::to_string(GetCurrentProcessId()));
    // Clears whatever an earlier run with the same process id left, so the folder starts empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream{dir_ / "plain.txt", std::ios::binary} << "hola";
    fs::create_directory(dir_ / "folder");
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Builds the error expected for an errno value, in the generic category, for comparison with what
// the opening functions return.
AppError io(int code) { return AppError::io(std::error_code{code, std::generic_category()}); }

TEST_F(RegularFileTest, OnlyARegularFileOpens) {
  auto text = read_regular_file(dir_ / "plain.txt", 16, "test file");
  ASSERT_TRUE(text) << fmt_app_error(text.error());
  EXPECT_EQ(*text, "hola");

  // A named pipe nobody writes to fails at once instead of blocking the read.
  const std::wstring pipe_name = L"\\\\.\\pipe\\velno-regular-" + std::to_wstring(GetCurrentProcessId());
  // One instance and no client ever connects, so the path names an object that is not a regular
  // file and whose read would otherwise wait.
  HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  struct Case {
    const char* name;
    fs::path path;
    AppError expected;
  };
  const Case cases[] = {
      {"missing", dir_ / "missing.txt", io(ENOENT)},
      {"folder", dir_ / "folder", io(EISDIR)},
      {"pipe", fs::path{pipe_name}, AppError::io_text("not a regular file")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_regular_file(c.path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.expected);
  }
  CloseHandle(pipe);
}

TEST_F(RegularFileTest, ALargerFileFailsWithTheLimit) {
  // plain.txt holds four bytes, one more than the limit of 3.
  auto text = read_regular_file(dir_ / "plain.txt", 3, "test file");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), AppError::io_text("test file is larger than the limit of 3 bytes"));
}

TEST_F(RegularFileTest, UpdateWritesInPlaceAndTheTimeIsRead) {
  {
    // Trace: writing "O" at offset 1 gives "hOla", offset 0 still reads 'h', and truncating to 2
    // leaves "hO", which is read back once the handle is closed at the end of the block.
    auto fd = open_regular_file_for_update(dir_ / "plain.txt");
    ASSERT_TRUE(fd) << fmt_app_error(fd.error());
    EXPECT_EQ(open_file_size(fd->get()), 4);
    ASSERT_EQ(file_ops::write_at(fd->get(), "O", 1, 1), 1);
    char first = 0;
    ASSERT_EQ(file_ops::read_at(fd->get(), &first, 1, 0), 1);
    EXPECT_EQ(first, 'h');
    ASSERT_EQ(file_ops::truncate(fd->get(), 2), 0);
  }
  EXPECT_EQ(*read_regular_file(dir_ / "plain.txt", 16, "test file"), "hO");

  auto folder = open_regular_file_for_update(dir_ / "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), AppError::io_text("not a regular file"));

  const auto modified = regular_file_modified(dir_ / "plain.txt");
  ASSERT_TRUE(modified);
  // std::chrono::abs lets a file time slightly ahead of now pass as well.
  const auto age = std::chrono::system_clock::now() - *modified;
  EXPECT_LT(std::chrono::abs(age), std::chrono::hours{1});
  EXPECT_FALSE(regular_file_modified(dir_ / "folder"));
  EXPECT_FALSE(regular_file_modified(dir_ / "missing.txt"));
}

TEST_F(RegularFileTest, ALinkIsNeitherFollowedNorPassedThrough) {
  const fs::path link = dir_ / "link.txt";
  // Creation needs a privilege or developer mode that the host may lack, hence the skip.
  if (CreateSymbolicLinkW(link.c_str(), (dir_ / "plain.txt").c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ==
      0) {
    GTEST_SKIP() << "symbolic links cannot be made here (error " << GetLastError() << ")";
  }
  // wine 8 makes a host link that Win32 sees neither as a reparse point nor as a file.
  const DWORD attributes = GetFileAttributesW(link.c_str());
  // Where the link is not seen as a reparse point, only the refusal to open is checked.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    EXPECT_FALSE(open_regular_file(link));
    GTEST_SKIP() << "links here are not reparse points";
  }
  auto opened = open_regular_file(link);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), AppError::io_text("not a regular file"));
  auto updated = open_regular_file_for_update(link);
  ASSERT_FALSE(updated);
  // Opening for update reports a link as ELOOP, unlike the plain opening above.
  EXPECT_EQ(updated.error(), io(ELOOP));
  EXPECT_FALSE(regular_file_modified(link));
  // A path below the link is refused, while a file directly in the folder is accepted.
  EXPECT_FALSE(refuse_links_below(dir_, link / "below.txt"));
  EXPECT_TRUE(refuse_links_below(dir_, dir_ / "plain.txt"));
}

}  // namespace
}  // namespace velno
