// The sidecar reader on any bytes, as the recording list reads "<uuid>.json". A record it
// accepts is written (the file's pretty form) as text that reads back as the same record; its
// errors never quote a string value. The record's capture and send times go through the
// RFC 3339 reader the retention sweep uses, and its `wav_path` through the check that every
// delete, rewrite and upload takes its paths from: a path that check lets through names a
// ".wav" file in a day folder directly under the recordings folder, with no "." or ".." part
// (repeated separators are harmless and allowed).
#include <cstdint>
#include <filesystem>

#include "audio/retention.hpp"
#include "audio/storage.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "fakes/fake_known_folders.hpp"
#include "fuzz_support.hpp"

namespace {

namespace fs = std::filesystem;
using velno::fuzz::check;

velno::testing::FakeKnownFolders g_folders;

void check_time(const std::string& text) {
  auto instant = velno::audio::parse_rfc3339(text);
  if (instant) check(instant->nanos < 1'000'000'000U, "an RFC 3339 time reads with a second or more of nanoseconds");
}

void check_wav_path(const velno::RecordingMetadata& record) {
  auto checked = velno::audio::checked_wav_path(record);
  if (!checked) return;
  auto root = velno::audio::recordings_dir();
  check(root.has_value(), "no recordings folder in the fuzz set-up");
  const fs::path& wav = *checked;
  check(wav.native() == record.wav_path, "the checked path is not the record's path");
  check(wav.parent_path().parent_path() == *root, "a checked path lies outside the recordings folder", wav.native());
  check(velno::audio::is_day_folder_name(wav.parent_path().filename().native()), "a checked path's folder is no day",
        wav.native());
  check(wav.extension() == ".wav", "a checked path is no .wav file", wav.native());
  for (const fs::path& part : wav) {
    check(part != "." && part != "..", "a checked path has a . or .. part", wav.native());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folders.roaming = "/velno-fuzz/roaming";
  velno::install_known_folders(g_folders);
  velno::set_active_account("fuzz-account");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velno::fuzz::as_text(data, size);
  auto record = velno::audio::parse_recording_metadata(text);
  if (record) {
    const std::string written = velno::audio::sidecar_text(*record);
    auto again = velno::audio::parse_recording_metadata(written);
    check(again.has_value(), "a written sidecar does not read back", again ? "" : again.error().detail());
    check(*again == *record, "a written sidecar reads back as another record", written);
    check_time(record->captured_at);
    if (record->sent_at) check_time(*record->sent_at);
    check_wav_path(*record);
  }

  auto tree = velno::json::parse(text);
  if (tree && !velno::fuzz::key_holds_marker(*tree)) {
    auto blind = velno::audio::parse_recording_metadata(velno::fuzz::blinded(*tree));
    if (!blind) check(!velno::fuzz::holds_marker(blind.error().detail()), "a sidecar error quotes a value");
  }
  return 0;
}
