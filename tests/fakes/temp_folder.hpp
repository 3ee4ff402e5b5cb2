// A fresh folder per test under the system's temporary folder, removed afterwards.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace velno::testing {

// What the file system offers differs: Windows keeps no POSIX permission bits (a folder's
// privacy there comes from the profile's access rules), its names are UTF-16 rather than
// bytes, and a symbolic link needs a privilege there (wine makes none).
#ifdef _WIN32
inline constexpr bool kPosixFileModes = false;
inline constexpr bool kByteFileNames = false;
inline constexpr bool kSymlinks = false;
#else
inline constexpr bool kPosixFileModes = true;
inline constexpr bool kByteFileNames = true;
inline constexpr bool kSymlinks = true;
#endif

#define VELNO_SKIP_WITHOUT_SYMLINKS()                                                               \
  do {                                                                                              \
    if (!::velno::testing::kSymlinks) GTEST_SKIP() << "symbolic links need a privilege on Windows"; \
  } while (false)

class TempFolder {
 public:
  TempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        std::string{"velno-"} + info->test_suite_name() + "-" + info->name() + "-" + std::to_string(::getpid());
    for (char& c : name) {
      if (c == '/') c = '_';  // parameterised test names
    }
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// The whole file, byte for byte.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out{path, std::ios::binary | std::ios::trunc};
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace velno::testing
