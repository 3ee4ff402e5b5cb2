// velno-durable-write-probe.exe: rewrites one note and one recording's sidecar for ever through
// the stores' own writes, each alternating between two whole contents, in the roaming folder
// of account "u_1". Prints "ready" once both files exist. tests/windows/test_durable_writes_wine.py
// kills it at random moments and reads both files back: each must be one whole content.
#include <cstdio>
#include <string>

#include "audio/storage.hpp"
#include "common/file_ops.hpp"
#include "common/paths.hpp"
#include "notes/notes.hpp"

namespace {

constexpr const char* kUuid = "1a2b3c4d-0000-4000-8000-000000000001";
constexpr std::size_t kTextBytes = 256 * 1024;  // many write calls per file

int fail(const char* what, const velno::AppError& error) {
  std::fprintf(stderr, "%s: %s\n", what, velno::fmt_app_error(error).c_str());
  return 1;
}

}  // namespace

int main() {
  using namespace velno;
  set_active_account("u_1");
  auto store = audio::recordings_dir();
  if (!store) return fail("recordings folder", store.error());
  const auto day = *store / "2026-05-03";
  if (auto made = create_private_dirs(day); !made) return fail("day folder", made.error());

  RecordingMetadata record;
  record.uuid = kUuid;
  record.wav_path = file_ops::path_text(day / (std::string{kUuid} + ".wav"));
  record.wav_sha256 = std::string(64, '0');
  record.device_name = "Micrófono";
  record.sample_rate = 16000;
  record.channels = 1;
  record.sample_format = "F32";
  record.captured_at = "2026-05-03T10:00:00Z";
  record.language = "es";

  for (unsigned long generation = 0;; ++generation) {
    const std::string text(kTextBytes, generation % 2 == 0 ? 'a' : 'b');
    auto note = notes::write_note_with(text, std::string{"2026-12-13T17:05:30Z"}, kUuid);
    if (!note) return fail("note", note.error());
    record.status = generation % 2 == 0 ? RecordingStatus::sent : RecordingStatus::failed;
    record.transcript = text;
    if (auto written = audio::write_sidecar(day / (std::string{kUuid} + ".wav"), record); !written) {
      return fail("sidecar", written.error());
    }
    if (generation == 0) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}
