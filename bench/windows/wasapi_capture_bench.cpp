// A capture's cost in the Windows build under wine: the process's CPU time while the audio
// worker's capture runs on the WASAPI adapter, and the time from stop to the RecordingResult.
// Run through bench/capture-wine.sh; prints one line per run.
//   velno_wasapi_capture_bench.exe DEVICE_NAME SECONDS RUNS
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "audio/capture.hpp"
#include "common/clock.hpp"
#include "common/paths.hpp"
#include "platform/known_folders.hpp"
#include "platform/windows/wasapi_audio_input.hpp"

namespace {

// Both known folders point at the one temporary root, which main removes at the end.
class TempFolders final : public velno::platform::KnownFolders {
 public:
  explicit TempFolders(std::filesystem::path root) : root_{std::move(root)} {}
  std::optional<std::filesystem::path> roaming_app_data() const override { return root_; }
  std::optional<std::filesystem::path> user_profile() const override { return root_; }

 private:
  std::filesystem::path root_;
};

// Kernel and user time for the whole process, so the audio worker's threads count too.
std::chrono::nanoseconds process_cpu() {
  FILETIME created{}, exited{}, kernel{}, user{};
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  // A FILETIME is split into two 32-bit halves counting 100 ns ticks; joined and multiplied by
  // 100, 10,000,000 ticks become 1 s.
  const auto ticks = [](FILETIME t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return std::chrono::nanoseconds{(ticks(kernel) + ticks(user)) * 100};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: velno_wasapi_capture_bench DEVICE_NAME SECONDS RUNS\n");
    return 2;
  }
  const std::string device = argv[1];
  const auto seconds = std::chrono::seconds{std::atoi(argv[2])};
  const int runs = std::atoi(argv[3]);
  const auto root = std::filesystem::temp_directory_path() / "velno-wasapi-bench";
  std::filesystem::create_directories(root);
  TempFolders folders{root};
  velno::install_known_folders(folders);
  velno::set_active_account("bench");
  // The local offset is set here so capture does not take it from the system.
  velno::set_local_offset(velno::LocalOffset{});
  // The same monotonic clock is given to both open_capture and finish_capture.
  const velno::audio::MonotonicNow now = [] { return velno::audio::MonotonicClock::now(); };

  // One adapter is reused for every run; each run opens and finishes its own capture on it.
  velno::platform::WasapiAudioInput input;
  int status = 0;
  for (int run = 1; run <= runs; ++run) {
    auto capture = velno::audio::open_capture(input, "es", device, now);
    if (!capture) {
      std::fprintf(stderr, "open_capture: %s\n", velno::fmt_app_error(capture.error()).c_str());
      status = 1;
      break;
    }
    // Measured after the start, so the stream's set-up is not counted as capture cost.
    const auto cpu_start = process_cpu();
    // The main thread only sleeps, so the CPU measured across this span is what the capture costs
    // on its own threads.
    const auto wall_start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(seconds);
    const auto cpu = process_cpu() - cpu_start;
    const auto wall = std::chrono::steady_clock::now() - wall_start;
    // The stop time covers only finish_capture, from the stop until the RecordingResult is
    // returned.
    const auto stop_start = std::chrono::steady_clock::now();
    auto result = velno::audio::finish_capture(std::move(*capture), now);
    const auto stop = std::chrono::steady_clock::now() - stop_start;
    if (!result) {
      std::fprintf(stderr, "finish_capture: %s\n", velno::fmt_app_error(result.error()).c_str());
      status = 1;
      break;
    }
    std::printf(
        "run %d: %.1f s captured, %llu samples at 16 kHz; CPU %.2f %% of one core; stop -> RecordingResult %.1f ms\n",
        run, std::chrono::duration<double>(wall).count(), static_cast<unsigned long long>(result->samples_written),
        100.0 * std::chrono::duration<double>(cpu).count() / std::chrono::duration<double>(wall).count(),
        std::chrono::duration<double, std::milli>(stop).count());
  }
  // Reached after the last run and after a failed one, so the account and the folder are cleared
  // either way.
  velno::set_active_account(std::nullopt);
  std::filesystem::remove_all(root);
  return status;
}
