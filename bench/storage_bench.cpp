// Recordings store timings: one day of 1,000 sidecars listed as the list command does, the
// global statistics over 10,000 recordings, and one flushed sidecar write. The store lives in
// a temporary folder that is removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/stats.hpp"
#include "audio/storage.hpp"
#include "common/clock.hpp"
#include "common/paths.hpp"
#include "platform/known_folders.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velno;

// Both folders resolve to one root, so everything the store creates lands under the temporary
// folder the destructor removes.
class BenchFolders final : public platform::KnownFolders {
 public:
  explicit BenchFolders(fs::path root) : root_{std::move(root)} {}
  std::optional<fs::path> roaming_app_data() const override { return root_; }
  std::optional<fs::path> user_profile() const override { return root_; }

 private:
  fs::path root_;
};

// A store with `days` day folders of `per_day` sent recordings each, ending on 2026-05-03.
class BenchStore {
 public:
  BenchStore(int days, int per_day)
      : root_{fs::temp_directory_path() / ("velno-storage-bench-" + std::to_string(::getpid()))}, folders_{root_} {
    // This clears anything left under the same name before the folders are installed and the
    // account is set; recordings_dir is resolved only after both.
    fs::remove_all(root_);
    install_known_folders(folders_);
    set_active_account("bench");
    const fs::path store = audio::recordings_dir().value();
    const std::string transcript =
        "Buenos días, le escribo para confirmar la reunión del jueves a las diez en la sala grande. "
        "Por favor, traiga el informe trimestral y las cifras de ventas del último mes.";
    for (int d = 0; d < days; ++d) {
      const auto date =
          std::chrono::year_month_day{std::chrono::sys_days{std::chrono::year{2026} / 5 / 3} - std::chrono::days{d}};
      const std::string day = format_date(date);
      fs::create_directories(store / day);
      for (int i = 0; i < per_day; ++i) {
        char uuid[40];
        // The day and item indices are zero-padded into the text, so every name is unique; d = 3,
        // i = 42 gives "00000003-0000-4000-8000-000000000042", 36 characters within the 40-byte
        // buffer.
        std::snprintf(uuid, sizeof uuid, "%08d-0000-4000-8000-%012d", d, i);
        RecordingMetadata r;
        r.uuid = uuid;
        r.wav_path = (store / day / (r.uuid + ".wav")).string();
        r.wav_sha256 = std::string(64, 'a');
        r.device_name = "Micrófono (USB Audio)";
        r.sample_rate = 16000;
        r.channels = 1;
        r.sample_format = "F32";
        r.duration_ms = 12'000;
        // 12 s at 16000 Hz mono is 192,000 samples, and the byte count is 192,000 × 2 + 44.
        r.samples_written = 192'000;
        r.bytes_written = 384'044;
        // The hour cycles from 10 to 19 with i % 10, and the fraction is i, so no two captures in
        // a day share a time.
        r.captured_at = day + "T" + std::to_string(10 + i % 10) + ":00:00." + std::to_string(i) + "Z";
        r.language = "es";
        r.status = RecordingStatus::sent;
        r.provider = Provider::groq;
        r.model = "whisper-large-v3";
        r.transcript_length = 170;
        r.transcript = transcript;
        r.raw_transcript = transcript;
        r.corrected_transcript = transcript;
        r.sent_at = day + "T10:00:03Z";
        // Written directly: a flushed write per file would make seeding slow, not the reads.
        std::ofstream{store / day / (r.uuid + ".json"), std::ios::binary} << audio::sidecar_text(r);
      }
    }
  }
  ~BenchStore() {
    // The account is cleared before the folder it points into is removed.
    set_active_account(std::nullopt);
    fs::remove_all(root_);
  }
  // A copy would remove the same folder a second time and clear the account under the other copy.
  BenchStore(const BenchStore&) = delete;
  BenchStore& operator=(const BenchStore&) = delete;

 private:
  fs::path root_;
  BenchFolders folders_;
};

void BM_ListRecordingsForDate_1000(benchmark::State& state) {
  BenchStore store{1, 1000};
  for (auto _ : state) {
    auto answer = audio::list_recordings_for_date_blocking("2026-05-03");
    if (!answer) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ListRecordingsForDate_1000)->Unit(benchmark::kMillisecond);

void BM_RecordingStatsGlobal_10000(benchmark::State& state) {
  // 100 days of 100 recordings gives 10,000, with `now` at noon of the end day.
  BenchStore store{100, 100};
  const SystemTime now = std::chrono::sys_days{std::chrono::year{2026} / 5 / 3} + std::chrono::hours{12};
  for (auto _ : state) {
    auto stats = audio::recording_stats_global_blocking(now);
    // The count check makes sure the statistics actually read every seeded sidecar.
    if (!stats || stats->count != 10'000) state.SkipWithError("statistics failed");
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(BM_RecordingStatsGlobal_10000)->Unit(benchmark::kMillisecond);

void BM_WriteSidecar(benchmark::State& state) {
  BenchStore store{1, 1};
  // The one seeded record is read back so the write gets a record as the store gives it; front()
  // needs that day to be non-empty.
  auto record = audio::list_day_recordings("2026-05-03").value().front();
  for (auto _ : state) {
    // Each iteration overwrites the same sidecar.
    auto written = audio::write_sidecar(record.wav_path, record);
    if (!written) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WriteSidecar)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
