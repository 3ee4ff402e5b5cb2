// A recordings store in a fresh temporary folder for one test: known folders pointed there,
// account "u_1" active, UTC start-up offset; everything restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/storage.hpp"
#include "common/clock.hpp"
#include "common/file_ops.hpp"
#include "common/paths.hpp"
#include "fakes/fake_known_folders.hpp"
#include "platform/linux/xdg_known_folders.hpp"

namespace velno::testing {

/// The record's WAV as a path (its text is UTF-8 on Windows, which the narrow path constructor
/// would read in the C library's code page).
inline std::filesystem::path wav_file(const RecordingMetadata& r) {
  return file_ops::path_from_text(r.wav_path).value();
}

class RecordingsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder name outside ASCII: every path text (logs, errors, answers) must carry it as
    // UTF-8 whatever the platform's code page.
    root_ = std::filesystem::temp_directory_path() /
            ("velno-store-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
            std::filesystem::path{u8"Año ñandú"};
    std::filesystem::remove_all(root_.parent_path());
    std::filesystem::create_directories(root_);
    folders_.roaming = root_ / "roaming";
    install_known_folders(folders_);
    set_active_account("u_1");
    set_local_offset(LocalOffset{});
  }
  void TearDown() override {
    install_known_folders(xdg_);
    set_active_account(std::nullopt);
    set_local_offset(LocalOffset{});
    std::filesystem::remove_all(root_.parent_path());
  }

  std::filesystem::path store() const { return root_ / "roaming" / "Velno" / "users" / "u_1" / "recordings"; }

  /// A "pending" record of `day` whose WAV sits where the capture would put it.
  RecordingMetadata record(const std::string& uuid, const std::string& day, const std::string& captured_at) const {
    RecordingMetadata r;
    r.uuid = uuid;
    r.wav_path = file_ops::path_text(store() / day / (uuid + ".wav"));
    r.wav_sha256 = std::string(64, '0');
    r.device_name = "Micrófono";
    r.sample_rate = 16000;
    r.channels = 1;
    r.sample_format = "F32";
    r.duration_ms = 1000;
    r.samples_written = 16000;
    r.bytes_written = 32044;
    r.captured_at = captured_at;
    r.language = "es";
    return r;
  }

  /// Writes the record's sidecar (creating its day folder) and, when asked, a WAV file.
  void add(const RecordingMetadata& r, bool with_wav = true) const {
    const std::filesystem::path wav = wav_file(r);
    std::filesystem::create_directories(wav.parent_path());
    ASSERT_TRUE(audio::write_sidecar(wav, r));
    if (with_wav) std::ofstream{wav} << "RIFF";
  }

  /// Writes raw bytes to a file under the store, creating its folders.
  void write_file(const std::filesystem::path& relative, const std::string& bytes) const {
    const std::filesystem::path path = store() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream{path, std::ios::binary} << bytes;
  }

  std::filesystem::path root_;
  FakeKnownFolders folders_;
  platform::XdgKnownFolders xdg_;
};

/// The instant of a UTC calendar time.
inline SystemTime utc_time(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  using namespace std::chrono;
  return SystemTime{sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s}};
}

}  // namespace velno::testing
