/*
 * Tests the recording store: how a RecordingMetadata sidecar is written as pretty file text or as
 * a compact list, how the reader accepts or refuses text with positioned messages that never quote
 * dictated words, and how the store on disk is used. Disk tests run in the fixture's per-account
 * store with helpers that add records, write raw files and switch account or offset. They cover
 * day-folder listing, per-day sidecar listing, atomic sidecar replacement, lookup by uuid,
 * removal, sorting, wav-path checking, and the blocking command functions that answer JSON
 * strings.
 */
#include "audio/storage.hpp"

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "common/file_ops.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/recordings_fixture.hpp"
#include "fakes/temp_folder.hpp"

namespace velno::audio {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Used as both the sidecar stem and the wav stem, so the files sit at "<uuid>.json" and
// "<uuid>.wav" in a day folder.
const std::string kUuid = "0b8f0e6e-3c1d-4e47-9d43-0a8f2f1c9b11";

// Binary mode keeps the bytes exactly as written, so comparisons see the same newlines the writer
// emitted.
std::string read_text(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Sets every optional field, and puts a quote and non-ASCII letters in the device name, so one
// record exercises every key and the string escaping.
RecordingMetadata full_record() {
  RecordingMetadata r;
  r.version = 1;
  r.uuid = kUuid;
  r.wav_path = "/home/ana/.local/share/Velno/users/u_1/recordings/2026-05-03/" + kUuid + ".wav";
  r.wav_sha256 = std::string(64, 'f');
  r.device_name = "Micrófono \"USB\"";
  r.sample_rate = 16000;
  r.channels = 1;
  r.sample_format = "F32";
  r.duration_ms = 2500;
  r.samples_written = 40000;
  r.bytes_written = 80044;
  r.captured_at = "2026-05-03T10:20:30.5Z";
  r.language = "es";
  r.status = RecordingStatus::sent;
  r.provider = Provider::openai;
  r.model = "whisper-large-v3";
  r.transcript_length = 11;
  r.transcript = "Hola, mañana";
  r.raw_transcript = "hola mañana";
  r.corrected_transcript = "Hola, mañana";
  r.transcript_preview = "Hola";
  r.sent_at = "2026-05-03T10:20:33Z";
  r.last_error = std::nullopt;
  return r;
}

// The sidecar's fourteen required keys with valid values, as object members.
std::string required_members() {
  // Each member is separated by `,"` and no value contains that pair, which members_without relies
  // on to find where a member ends.
  return R"("version":1,"uuid":"u","wav_path":"/w.wav","wav_sha256":"00","device_name":"d",)"
         R"("sample_rate":16000,"channels":1,"sample_format":"F32","duration_ms":1,"samples_written":1,)"
         R"("bytes_written":44,"captured_at":"2026-05-03T10:00:00Z","language":"es","status":"pending")";
}

// required_members() without the named keys.
std::string members_without(std::initializer_list<std::string> keys) {
  // Each key is erased from its opening quote through the comma that follows it. Keys that are
  // absent are skipped.
  std::string text = required_members();
  for (const std::string& key : keys) {
    const std::size_t from = text.find("\"" + key + "\":");
    if (from == std::string::npos) continue;
    // For the last member there is no following `,"`, so everything to the end is erased. The
    // comma left before it is then popped.
    const std::size_t next = text.find(",\"", from + 1);
    text.erase(from, next == std::string::npos ? std::string::npos : next - from + 1);
    if (text.back() == ',') text.pop_back();
  }
  return text;
}

// A sidecar object whose member `key` holds `value` (raw JSON) and the other required keys.
std::string sidecar_with(const std::string& key, const std::string& value) {
  // The replaced key goes last, so the member order differs from the writer's. The reader must not
  // depend on order.
  return "{" + members_without({key}) + ",\"" + key + "\":" + value + "}";
}

// ---------------------------------------------------------------------------------------
// Sidecar text

TEST(SidecarText, PrettyFileFormWithEveryKey) {
  // The file form uses two-space indentation, ": " separators and a fixed key order, writes
  // non-ASCII bytes raw, and has no trailing newline.
  const std::string want =
      "{\n"
      "  \"version\": 1,\n"
      "  \"uuid\": \"" +
      kUuid +
      "\",\n"
      "  \"wav_path\": \"/home/ana/.local/share/Velno/users/u_1/recordings/2026-05-03/" +
      kUuid +
      ".wav\",\n"
      "  \"wav_sha256\": \"" +
      std::string(64, 'f') +
      "\",\n"
      "  \"device_name\": \"Micrófono \\\"USB\\\"\",\n"
      "  \"sample_rate\": 16000,\n"
      "  \"channels\": 1,\n"
      "  \"sample_format\": \"F32\",\n"
      "  \"duration_ms\": 2500,\n"
      "  \"samples_written\": 40000,\n"
      "  \"bytes_written\": 80044,\n"
      "  \"captured_at\": \"2026-05-03T10:20:30.5Z\",\n"
      "  \"language\": \"es\",\n"
      "  \"status\": \"sent\",\n"
      "  \"provider\": \"openai\",\n"
      "  \"model\": \"whisper-large-v3\",\n"
      "  \"transcript_length\": 11,\n"
      "  \"transcript\": \"Hola, mañana\",\n"
      "  \"raw_transcript\": \"hola mañana\",\n"
      "  \"corrected_transcript\": \"Hola, mañana\",\n"
      "  \"transcript_preview\": \"Hola\",\n"
      "  \"sent_at\": \"2026-05-03T10:20:33Z\",\n"
      "  \"last_error\": null\n"
      "}";
  EXPECT_EQ(sidecar_text(full_record()), want);
}

// Absent optionals are written as null, except transcript_preview, whose key is left out entirely.
TEST(SidecarText, AbsentOptionalsAreNullAndThePreviewIsLeftOut) {
  RecordingMetadata r = full_record();
  r.status = RecordingStatus::pending;
  r.provider.reset();
  r.model.reset();
  r.transcript_length.reset();
  r.transcript.reset();
  r.raw_transcript.reset();
  r.corrected_transcript.reset();
  r.transcript_preview.reset();
  r.sent_at.reset();
  const std::string text = sidecar_text(r);
  EXPECT_THAT(text, HasSubstr("  \"status\": \"pending\",\n  \"provider\": null,\n  \"model\": null,\n"
                              "  \"transcript_length\": null,\n  \"transcript\": null,\n  \"raw_transcript\": null,\n"
                              "  \"corrected_transcript\": null,\n  \"sent_at\": null,\n  \"last_error\": null\n}"));
  EXPECT_THAT(text, Not(HasSubstr("transcript_preview")));
  EXPECT_EQ(text.back(), '}');
}

TEST(SidecarText, StringEscapes) {
  RecordingMetadata r = full_record();
  r.transcript = std::string{"q\" b\\ \b\t\n\f\r \x01\x1f / ñ €"};
  EXPECT_THAT(sidecar_text(r), HasSubstr(R"("transcript": "q\" b\\ \b\t\n\f\r \u0001\u001f / ñ €",)"));
}

// The compact form has no spaces. The preview, when present, sits between corrected_transcript and
// sent_at, and a missing provider is null. An empty list is "[]".
TEST(SidecarText, CompactListFormForThePages) {
  RecordingMetadata with_preview = full_record();
  RecordingMetadata without = full_record();
  without.transcript_preview.reset();
  without.provider.reset();
  without.last_error = "no network connection: x";
  const std::string text = serialize_recording_metadata({with_preview, without});
  const std::string common =
      R"({"version":1,"uuid":")" + kUuid +
      R"(","wav_path":"/home/ana/.local/share/Velno/users/u_1/recordings/2026-05-03/)" + kUuid +
      R"(.wav","wav_sha256":")" + std::string(64, 'f') +
      R"(","device_name":"Micrófono \"USB\"","sample_rate":16000,"channels":1,)"
      R"("sample_format":"F32","duration_ms":2500,"samples_written":40000,"bytes_written":80044,)"
      R"("captured_at":"2026-05-03T10:20:30.5Z","language":"es","status":"sent",)";
  const std::string tail = R"("model":"whisper-large-v3","transcript_length":11,"transcript":"Hola, mañana",)"
                           R"("raw_transcript":"hola mañana","corrected_transcript":"Hola, mañana",)";
  EXPECT_EQ(text, "[" + common + R"("provider":"openai",)" + tail +
                      R"("transcript_preview":"Hola","sent_at":"2026-05-03T10:20:33Z","last_error":null},)" + common +
                      R"("provider":null,)" + tail +
                      R"("sent_at":"2026-05-03T10:20:33Z","last_error":"no network connection: x"}])");
  EXPECT_EQ(serialize_recording_metadata({}), "[]");
}

// ---------------------------------------------------------------------------------------
// Sidecar reader

TEST(SidecarReader, ReadsBackWhatTheWriterWrites) {
  // The reader must return a value equal to the record the writer serialized, both with the
  // preview set and with it left out.
  const RecordingMetadata r = full_record();
  EXPECT_EQ(parse_recording_metadata(sidecar_text(r)).value(), r);
  RecordingMetadata bare = full_record();
  bare.transcript_preview.reset();
  bare.provider.reset();
  EXPECT_EQ(parse_recording_metadata(sidecar_text(bare)).value(), bare);
}

// Each case text must parse. The check lambda then inspects the fields that case is about.
TEST(SidecarReader, AcceptedForms) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const RecordingMetadata&)> check;
  };
  // Key matching is case-sensitive ("Status" counts as unknown), an unknown key may appear twice,
  // and both enums accept a one-key object whose value is null.
  const Case cases[] = {
      {"required keys only: every optional absent", "{" + required_members() + "}",
       [](const RecordingMetadata& m) {
         EXPECT_EQ(m.status, RecordingStatus::pending);
         EXPECT_EQ(m.channels, 1);
         EXPECT_FALSE(m.provider || m.model || m.transcript_length || m.transcript || m.raw_transcript ||
                      m.corrected_transcript || m.transcript_preview || m.sent_at || m.last_error);
       }},
      {"null optionals are absent",
       "{" + required_members() + R"(,"provider":null,"transcript_preview":null,"transcript_length":null})",
       [](const RecordingMetadata& m) { EXPECT_FALSE(m.provider || m.transcript_preview || m.transcript_length); }},
      {"unknown keys skipped whatever they hold",
       "{" + required_members() + R"(,"extra":{"a":[1,{"b":null}]},"Status":"bogus","extra":-1.5})",
       [](const RecordingMetadata& m) { EXPECT_EQ(m.status, RecordingStatus::pending); }},
      {"status as a one-key object", sidecar_with("status", R"({"sent":null})"),
       [](const RecordingMetadata& m) { EXPECT_EQ(m.status, RecordingStatus::sent); }},
      {"provider as a one-key object", sidecar_with("provider", R"({"openai":null})"),
       [](const RecordingMetadata& m) { EXPECT_EQ(m.provider, Provider::openai); }},
      {"white space around the object", " \r\n\t{" + required_members() + "}\n\n  ",
       [](const RecordingMetadata& m) { EXPECT_EQ(m.uuid, "u"); }},
      {"any version, largest widths",
       "{" + members_without({"version", "channels", "duration_ms"}) +
           R"(,"version":4294967295,"channels":65535,"duration_ms":18446744073709551615})",
       [](const RecordingMetadata& m) {
         EXPECT_EQ(m.version, 4294967295U);
         EXPECT_EQ(m.channels, 65535);
         EXPECT_EQ(m.duration_ms, 18446744073709551615ULL);
       }},
      {"nesting up to 127 levels",
       "{" + required_members() + R"(,"deep":)" + std::string(126, '[') + std::string(126, ']') + "}",
       [](const RecordingMetadata&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_recording_metadata(c.text);
    ASSERT_TRUE(parsed) << fmt_app_error(parsed.error());
    c.check(*parsed);
  }
}

// Every refusal has the serialization kind and a message naming its position. Messages are matched
// by substring, since positions follow the text.
TEST(SidecarReader, Refusals) {
  const std::string base = required_members();
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // a part of the error message
  };
  // Missing keys are reported in declared key order, so uuid is named before channels and
  // language. A key given twice, a byte-order mark and text after the closing brace are all
  // refused.
  const Case cases[] = {
      {"empty file", "", "serialization error: EOF while parsing a value at line 1 column 0"},
      {"not JSON", "hola", "serialization error: syntax error while parsing value - invalid literal at line 1"},
      {"a missing required key", "{" + members_without({"status"}) + "}",
       "serialization error: missing field `status`"},
      {"the first missing key in key order", "{" + members_without({"language", "uuid", "channels"}) + "}",
       "serialization error: missing field `uuid`"},
      {"a key twice", "{" + base + R"(,"status":"sent"})", "serialization error: duplicate field `status`"},
      {"channels beyond 16 bits", sidecar_with("channels", "70000"),
       "serialization error: invalid value: integer `70000`, expected u16"},
      {"a negative integer", sidecar_with("duration_ms", "-1"),
       "serialization error: invalid value: integer `-1`, expected u64"},
      {"a float where an integer belongs", sidecar_with("version", "1.0"),
       "serialization error: invalid type: floating point `1.0`, expected u32"},
      {"null in a required key", sidecar_with("uuid", "null"),
       "serialization error: invalid type: null, expected a string"},
      {"text after the closing brace", "{" + base + "} x", "serialization error: trailing characters"},
      {"a byte-order mark", "\xEF\xBB\xBF{" + base + "}", "serialization error: expected value at line 1 column 1"},
      {"not an object", "[1,2]", "serialization error: invalid type: sequence, expected struct RecordingMetadata"},
      {"another status name", sidecar_with("status", R"("done")"),
       "serialization error: unknown variant, expected one of `pending`, `sent`, `failed`"},
      {"another status name in object form", sidecar_with("status", R"({"done":null})"),
       "serialization error: unknown variant, expected one of `pending`, `sent`, `failed`"},
      {"status object with a value", sidecar_with("status", R"({"sent":1})"),
       "serialization error: invalid type: integer `1`, expected unit variant"},
      {"status object with two keys", sidecar_with("status", R"({"sent":null,"failed":null})"),
       "serialization error: invalid type: map, expected enum RecordingStatus"},
      {"status as a number", sidecar_with("status", "2"),
       "serialization error: invalid type: integer `2`, expected enum RecordingStatus"},
      {"another provider name", sidecar_with("provider", R"("Groq")"),
       "serialization error: unknown variant, expected one of `groq`, `openai`, `mistral`"},
      {"provider as a number", sidecar_with("provider", "1"),
       "serialization error: invalid type: integer `1`, expected enum Provider"},
      {"an optional text of the wrong type", sidecar_with("transcript", "5"),
       "serialization error: invalid type: integer `5`, expected a string"},
      {"nesting beyond 127 levels", "{" + base + R"(,"deep":)" + std::string(127, '[') + std::string(127, ']') + "}",
       "serialization error: recursion limit exceeded"},
      {"invalid UTF-8", "{" + base + ",\"model\":\"\xff\"}", "serialization error: syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_recording_metadata(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind(), ErrorKind::serialization);
    EXPECT_THAT(fmt_app_error(parsed.error()), HasSubstr(c.want));
    EXPECT_THAT(fmt_app_error(parsed.error()), HasSubstr(" at line ")) << "every failure gives its position";
  }
}

// The unknown provider value, the string inside a top-level array and a transcript in a sidecar
// missing required keys must not appear in any message.
TEST(SidecarReader, ErrorsNeverQuoteDictatedText) {
  const std::string secret = "mi contraseña es perro";
  for (const std::string& text : {"{" + required_members() + R"(,"provider":")" + secret + "\"}",
                                  "{\"transcript\":\"" + secret + "\"}", "[\"" + secret + "\"]"}) {
    auto parsed = parse_recording_metadata(text);
    ASSERT_FALSE(parsed);
    EXPECT_THAT(fmt_app_error(parsed.error()), Not(HasSubstr("perro")));
  }
}

// ---------------------------------------------------------------------------------------
// The store on disk

class StoreTest : public testing::RecordingsFixture {};

// The store path comes from the active account. Without one, the configuration error is returned
// instead of a path.
TEST_F(StoreTest, RecordingsDirFollowsTheActiveAccount) {
  EXPECT_EQ(recordings_dir().value(), store());
  set_active_account(std::nullopt);
  EXPECT_EQ(fmt_app_error(recordings_dir().error()),
            "invalid configuration: no active account for user-scoped local storage");
}

// Only real directories named with digits in the exact 4-2-2 dash form are listed. Values are not
// checked (a month of 13 is kept). Names are sorted descending, and files and links are left out.
TEST_F(StoreTest, ListsDayFoldersNewestFirstWhateverTheirOrderOnDisk) {
  for (const char* dir :
       {"2025-12-31", "2026-05-03", "2026-13-45", "2026-04-30", "2026-5-03", "2026_05_03", "20260503", "2026-05-0x"}) {
    fs::create_directories(store() / dir);
  }
  write_file("2026-05-02", "a file, not a folder");
  fs::create_directories(root_ / "elsewhere");
  // Links are not day folders of the store, whatever they point to.
  if (testing::kSymlinks) {
    fs::create_directory_symlink(root_ / "elsewhere", store() / "2024-01-01");
    fs::create_directory_symlink(root_ / "missing", store() / "2024-01-02");
  }
  EXPECT_EQ(list_recording_days().value(),
            (std::vector<std::string>{"2026-13-45", "2026-05-03", "2026-04-30", "2025-12-31"}));
}

// A store that was never created lists nothing and does not fail.
TEST_F(StoreTest, MissingStoreListsNothing) {
  EXPECT_EQ(list_recording_days().value(), std::vector<std::string>{});
  EXPECT_EQ(list_day_recordings("2026-05-03").value(), std::vector<RecordingMetadata>{});
  EXPECT_EQ(list_recording_dates_blocking().value(), "[]");
}

// Only names ending in lower-case ".json" with a non-empty stem are read. Corrupt sidecars are
// skipped with one WARN line each, naming the key or position but never the dictated text.
TEST_F(StoreTest, DayListingKeepsOnlyReadableJsonSidecars) {
  const RecordingMetadata good = record("a", "2026-05-03", "2026-05-03T10:00:00Z");
  add(good);
  const std::string good_text = sidecar_text(record("b", "2026-05-03", "2026-05-03T11:00:00Z"));
  write_file("2026-05-03/b.JSON", good_text);
  write_file("2026-05-03/c.json.tmp", good_text);
  write_file("2026-05-03/.json", good_text);
  // Corrupt: a required key missing, with dictated text that must not reach the log.
  write_file("2026-05-03/d.json", R"({"transcript":"secreto"})");
  const std::string complete = "{" + required_members() + "} ";
  write_file("2026-05-03/e.json", complete + "]");

  testing::LogCapture log;
  EXPECT_EQ(list_day_recordings("2026-05-03").value(), std::vector<RecordingMetadata>{good});
  // Log fields carry the path's debug form (a Windows path's backslashes come escaped).
  const std::string d_path = utf8::debug_quoted(file_ops::path_text(store() / "2026-05-03" / "d.json"));
  const std::string e_path = utf8::debug_quoted(file_ops::path_text(store() / "2026-05-03" / "e.json"));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "WARN velno_lib::audio::storage: skipping corrupt sidecar error=missing field `version` at line 1 "
                "column 24 path=" +
                    d_path,
                "WARN velno_lib::audio::storage: skipping corrupt sidecar error=trailing characters at line 1 column " +
                    std::to_string(complete.size() + 1) + " path=" + e_path}));
}

// A listed name containing a colon must be read inside the day folder rather than resolved as a
// drive path, so the planted file is left out of the listing.
TEST_F(StoreTest, DayListingKeepsToItsFolderWhateverANameReadsAs) {
  if (testing::kByteFileNames) GTEST_SKIP() << "only Windows reads a name's colon as a drive";
  const RecordingMetadata good = record("a", "2026-05-03", "2026-05-03T10:00:00Z");
  add(good);
  // wine keeps the colon in the name it lists; joined to the folder, "b:x.json" is on drive B:.
  const fs::path planted = file_ops::path_from_text(file_ops::path_text(store()) + "/2026-05-03/b:x.json").value();
  testing::write_file(planted, sidecar_text(record("b", "2026-05-03", "2026-05-03T11:00:00Z")));
  if (!fs::exists(planted)) GTEST_SKIP() << "this file system keeps no colon in a name";
  auto listed = list_day_recordings("2026-05-03");
  // The planted file is removed by its full path, because the fixture's cleanup would meet it only
  // by name.
  fs::remove(planted);  // by its whole path, before the fixture's removal meets the name
  ASSERT_TRUE(listed) << fmt_app_error(listed.error());
  EXPECT_EQ(*listed, std::vector<RecordingMetadata>{good});
}

// A sidecar that cannot be read, here a directory, fails the whole day with an io error, unlike
// text that fails to parse, which is skipped.
TEST_F(StoreTest, DayListingFailsWholeWhenASidecarCannotBeRead) {
  add(record("a", "2026-05-03", "2026-05-03T10:00:00Z"));
  fs::create_directories(store() / "2026-05-03" / "b.json");
  auto listed = list_day_recordings("2026-05-03");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind(), ErrorKind::io);
}

// A day argument that is not exactly the folder form, including traversal, a trailing separator or
// an empty string, reads as a day with no recordings, even where a matching folder exists.
TEST_F(StoreTest, DayNotOfTheFolderFormReadsAsMissing) {
  // Each of these exists on disk and holds a sidecar: only the form check keeps it unread.
  add(record("a", "2026-5-3", "2026-05-03T10:00:00Z"));
  add(record("b", "x", "2026-05-03T10:00:00Z"));
  const RecordingMetadata c = record("c", "2026-05-03", "2026-05-03T10:00:00Z");
  add(c);
  for (const char* day :
       {"2026-5-3", "../recordings/2026-05-03", "2026-05-03/", "2026-05-03/..", "x/../2026-05-03", "", "/"}) {
    SCOPED_TRACE(day);
    EXPECT_EQ(list_day_recordings(day).value(), std::vector<RecordingMetadata>{});
    EXPECT_EQ(list_recordings_for_date_blocking(day).value(), "[]");
  }
  EXPECT_EQ(list_day_recordings("2026-05-03").value(), std::vector<RecordingMetadata>{c});
}

// write_sidecar puts "<wav stem>.json" beside the wav, replaces its contents, leaves no ".tmp"
// entry, and gives the file mode 0600 where POSIX modes apply.
TEST_F(StoreTest, WriteSidecarReplacesAtomicallyBesideTheWav) {
  RecordingMetadata r = record(kUuid, "2026-05-03", "2026-05-03T10:00:00Z");
  add(r);
  const fs::path sidecar = store() / "2026-05-03" / (kUuid + ".json");
  EXPECT_EQ(read_text(sidecar), sidecar_text(r));
  r.status = RecordingStatus::failed;
  r.last_error = "no network connection: x";
  ASSERT_TRUE(write_sidecar(testing::wav_file(r), r));
  EXPECT_EQ(read_text(sidecar), sidecar_text(r));
  for (const auto& entry : fs::directory_iterator{store() / "2026-05-03"}) {
    EXPECT_NE(entry.path().extension(), ".tmp") << "no temporary is left";
  }
  struct stat st {};
  ASSERT_EQ(::stat(sidecar.c_str(), &st), 0);
  if (testing::kPosixFileModes) {
    EXPECT_EQ(st.st_mode & 0777, 0600U);
  }
}

TEST_F(StoreTest, WriteSidecarFailureLeavesThePreviousSidecar) {
  const RecordingMetadata r = record("a", "2026-05-03", "2026-05-03T10:00:00Z");
  add(r);
  const std::string before = read_text(store() / "2026-05-03" / "a.json");
  RecordingMetadata changed = r;
  changed.status = RecordingStatus::sent;

  // A missing day folder is not created, so the write fails.
  ASSERT_FALSE(write_sidecar(store() / "missing-day" / "a.wav", changed)) << "the day folder is not created here";
#ifndef _WIN32
  // A disk that fills up half-way: no file may grow past 16 bytes.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = write_sidecar(testing::wav_file(r), changed);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::io);
  // The old sidecar survives byte for byte, which shows the text was written to a separate file
  // that never replaced it.
  EXPECT_EQ(read_text(store() / "2026-05-03" / "a.json"), before);
  for (const auto& entry : fs::directory_iterator{store() / "2026-05-03"}) {
    EXPECT_NE(entry.path().extension(), ".tmp") << "the failed write removed its temporary";
  }
#endif
}

// A link or a FIFO planted where an older writer put its temporary neither leads the write
// outside the store nor blocks it: each write makes a temporary of its own.
TEST_F(StoreTest, WriteSidecarNeverWritesThroughWhatHoldsTheTemporaryName) {
  if (!testing::kSymlinks) GTEST_SKIP() << "Windows has no FIFOs, and links there need a privilege";
  const RecordingMetadata r = record("a", "2026-05-03", "2026-05-03T10:00:00Z");
  add(r);
  const fs::path temp = store() / "2026-05-03" / "a.json.tmp";
  const fs::path outside = root_ / "outside.txt";
  std::ofstream{outside} << "keep";
  // First a symlink to a file outside the store, then a FIFO, sits at the temporary's name. The
  // write must still succeed and leave the outside file unchanged.
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link");
    if (fifo) {
      ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0);
    } else {
      fs::create_symlink(outside, temp);
    }
    ASSERT_TRUE(write_sidecar(testing::wav_file(r), r));
    EXPECT_EQ(read_text(store() / "2026-05-03" / "a.json"), sidecar_text(r));
    EXPECT_EQ(read_text(outside), "keep");
    // Removed after each pass so that the FIFO can be created at the same name.
    fs::remove(temp);
  }
}

// Eight threads each write 40 times to the same sidecar. Every write must succeed, and the final
// file must parse as one writer's whole record.
TEST_F(StoreTest, ConcurrentWritersOfOneRecordingNeverCorruptIt) {
  const RecordingMetadata base = record("a", "2026-05-03", "2026-05-03T10:00:00Z");
  add(base);
  constexpr int kThreads = 8;
  constexpr int kWrites = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      RecordingMetadata mine = base;
      // Different lengths, so that an interleaving would show as a broken file.
      mine.transcript = std::string(static_cast<std::size_t>(100 + 1000 * t), 'x');
      for (int i = 0; i < kWrites; ++i) {
        if (!write_sidecar(testing::wav_file(mine), mine)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  auto last = parse_recording_metadata(read_text(store() / "2026-05-03" / "a.json"));
  ASSERT_TRUE(last) << fmt_app_error(last.error());
  // Transcript lengths are 100 + 1000·t, so a length that leaves 100 modulo 1000 (thread 3 gives
  // 3100) is some writer's full transcript rather than a mix.
  EXPECT_EQ(last->transcript->size() % 1000, 100U);
}

// Folders are probed in ascending name order whatever order they were added in, and folders of any
// name take part, not only day folders.
TEST_F(StoreTest, FindRecordingProbesEveryFolderInNameOrder) {
  const RecordingMetadata in_misc = record("m", "misc", "2026-05-03T10:00:00Z");
  add(in_misc);
  EXPECT_EQ(find_recording("m").value(), in_misc) << "a folder of any name is probed";

  RecordingMetadata first = record("dup", "2026-05-03", "2026-05-03T10:00:00Z");
  RecordingMetadata second = record("dup", "2026-05-04", "2026-05-04T10:00:00Z");
  add(second);
  add(first);
  EXPECT_EQ(find_recording("dup").value(), first);

  // A corrupt first hit is the answer: later folders are not consulted.
  write_file("2026-05-03/dup.json", "{}");
  auto corrupt = find_recording("dup");
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().kind(), ErrorKind::serialization);
}

// A uuid with a separator, a colon, a dot, a parent step or no characters is never joined to a
// path. It answers "not found" even though each planted file exists where the join would lead.
TEST_F(StoreTest, FindRecordingNeverJoinsAnUnplainUuid) {
  // Files each uuid would reach if it were joined to a day folder.
  const std::string valid = sidecar_text(record("x", "2026-05-03", "2026-05-03T10:00:00Z"));
  write_file("x.json", valid);
  write_file("2026-05-03/a/b.json", valid);
  if (testing::kByteFileNames) {
    // On Windows a backslash is a separator and a colon names a stream (wine writes a name
    // that the file API then reads as a drive).
    write_file("2026-05-03/a\\b.json", valid);
    write_file("2026-05-03/a:b.json", valid);
  }
  write_file("2026-05-03/a.b.json", valid);
  write_file("2026-05-03/.json", valid);
  // The expected message has the uuid put in place of "{}".
  const std::string not_found = "invalid configuration: recording {} not found under " + file_ops::path_text(store());
  for (const std::string uuid : {"../x", "a/b", "a\\b", "a:b", "a.b", ""}) {
    SCOPED_TRACE(uuid);
    auto found = find_recording(uuid);
    ASSERT_FALSE(found);
    std::string want = not_found;
    want.replace(want.find("{}"), 2, uuid);
    EXPECT_EQ(fmt_app_error(found.error()), want);
  }
}

// Without a store folder, the message says there is no recordings directory. With an empty store,
// it names the store path. Without an account, the configuration error comes first.
TEST_F(StoreTest, FindRecordingErrors) {
  EXPECT_EQ(fmt_app_error(find_recording("a").error()),
            "invalid configuration: recording a not found (no recordings directory)");
  fs::create_directories(store());
  EXPECT_EQ(fmt_app_error(find_recording("a").error()),
            "invalid configuration: recording a not found under " + file_ops::path_text(store()));
  set_active_account(std::nullopt);
  EXPECT_EQ(fmt_app_error(find_recording("a").error()),
            "invalid configuration: no active account for user-scoped local storage");
}

// A file that is already gone counts as success. A directory at the path fails with an io error
// rather than being removed.
TEST_F(StoreTest, RemoveFileIfExists) {
  write_file("2026-05-03/a.wav", "RIFF");
  ASSERT_TRUE(remove_file_if_exists(store() / "2026-05-03" / "a.wav"));
  EXPECT_FALSE(fs::exists(store() / "2026-05-03" / "a.wav"));
  EXPECT_TRUE(remove_file_if_exists(store() / "2026-05-03" / "a.wav")) << "already gone is success";
  fs::create_directories(store() / "2026-05-03" / "dir.wav");
  auto removed = remove_file_if_exists(store() / "2026-05-03" / "dir.wav");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind(), ErrorKind::io);
}

// Order is descending by the raw bytes of captured_at, and stable: b, d and f keep their input
// order. "…11:00:00" without "Z" is a prefix of the others, so it sorts after them.
TEST_F(StoreTest, SortIsStableNewestFirstByBytes) {
  std::vector<RecordingMetadata> list{
      record("a", "d", "2026-05-03T09:00:00Z"), record("b", "d", "2026-05-03T11:00:00Z"),
      record("c", "d", "2026-05-03T10:00:00Z"), record("d", "d", "2026-05-03T11:00:00Z"),
      record("e", "d", "2026-05-03T11:00:00"),  record("f", "d", "2026-05-03T11:00:00Z"),
  };
  sort_recordings_newest_first(list);
  std::vector<std::string> order;
  for (const auto& r : list) order.push_back(r.uuid);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "d", "f", "e", "c", "a"}));
}

// Accepts only an absolute path inside this account's store, exactly one day-form folder deep,
// ending in lower-case ".wav" with a non-empty stem. A "." or ".." component is refused even when
// it resolves back into a day folder.
TEST_F(StoreTest, CheckedWavPathAcceptsOnlyAWavOneDayFolderDeep) {
  const std::string day = (store() / "2026-05-03").string();
  struct Case {
    const char* name;
    std::string wav_path;
    bool accepted;
  };
  const Case cases[] = {
      {"as the capture writes it", day + "/" + kUuid + ".wav", true},
      {"doubled separator is the same path", day + "//a.wav", true},
      {"parent steps back out", day + "/../../../secrets/a.wav", false},
      {"parent step that lands back in a day", store().string() + "/x/../2026-05-03/a.wav", false},
      {"dot folder", store().string() + "/./2026-05-03/a.wav", false},
      {"outside the store", "/tmp/a.wav", false},
      {"another account's store",
       (root_ / "roaming" / "Velno" / "users" / "u_2" / "recordings" / "2026-05-03" / "a.wav").string(), false},
      {"relative", "2026-05-03/a.wav", false},
      {"directly in the store", store().string() + "/a.wav", false},
      {"two folders deep", day + "/sub/a.wav", false},
      {"folder not of the day form", store().string() + "/misc/a.wav", false},
      {"not a wav", day + "/a.json", false},
      {"upper-case extension", day + "/a.WAV", false},
      {"bare extension", day + "/.wav", false},
      {"trailing separator", day + "/a.wav/", false},
      {"empty", "", false},
      {"NUL inside", day + "/a.wav" + std::string(1, '\0') + "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingMetadata r = record("a", "2026-05-03", "t");
    r.wav_path = c.wav_path;
    auto checked = checked_wav_path(r);
    EXPECT_EQ(checked.has_value(), c.accepted);
    if (!checked) {
      EXPECT_EQ(fmt_app_error(checked.error()),
                "invalid configuration: refusing a wav_path outside the recordings directory");
    }
  }
}

// ---------------------------------------------------------------------------------------
// Command work

class RecordingCommandsTest : public testing::RecordingsFixture {
 protected:
  // Parses an answer as a JSON array and collects each item's "uuid" text in answer order.
  static std::vector<std::string> uuids_of(const std::string& answer) {
    auto parsed = json::parse(answer);
    std::vector<std::string> uuids;
    for (const json::Value& item : parsed.value().children()) uuids.push_back(item.find("uuid")->text());
    return uuids;
  }
};

// A day's listing is newest first by capture time. An unknown day answers "[]", and dates are
// listed newest first as a JSON array.
TEST_F(RecordingCommandsTest, ListsADayNewestFirst) {
  add(record("nine", "2026-05-03", "2026-05-03T09:00:00Z"));
  add(record("eleven", "2026-05-03", "2026-05-03T11:00:00Z"));
  add(record("ten", "2026-05-03", "2026-05-03T10:00:00Z"));
  add(record("other-day", "2026-05-04", "2026-05-04T10:00:00Z"));
  EXPECT_EQ(uuids_of(list_recordings_for_date_blocking("2026-05-03").value()),
            (std::vector<std::string>{"eleven", "ten", "nine"}));
  EXPECT_EQ(list_recordings_for_date_blocking("2026-05-05").value(), "[]");
  EXPECT_EQ(list_recording_dates_blocking().value(), R"(["2026-05-04","2026-05-03"])");
}

// Today picks the folder by the local date under the set offset, not by captured_at. The record
// captured at 23:10Z on the 3rd sits in the 4th's folder and appears only under +3600 s.
TEST_F(RecordingCommandsTest, TodayIsTheLocalDateInTheStartUpOffset) {
  add(record("utc-day", "2026-05-03", "2026-05-03T10:00:00Z"));
  add(record("next-day", "2026-05-04", "2026-05-03T23:10:00Z"));
  const SystemTime late = testing::utc_time(2026, 5, 3, 23, 30);
  EXPECT_EQ(uuids_of(list_recordings_today_blocking(late).value()), std::vector<std::string>{"utc-day"});
  set_local_offset(LocalOffset{3600});
  EXPECT_EQ(uuids_of(list_recordings_today_blocking(late).value()), std::vector<std::string>{"next-day"});
}

// The corrupt sidecar drops out of the answer and produces exactly one log line.
TEST_F(RecordingCommandsTest, ACorruptSidecarIsLeftOutOfTheAnswer) {
  add(record("a", "2026-05-03", "2026-05-03T09:00:00Z"));
  write_file("2026-05-03/b.json", "not json");
  testing::LogCapture log;
  EXPECT_EQ(uuids_of(list_recordings_for_date_blocking("2026-05-03").value()), std::vector<std::string>{"a"});
  EXPECT_EQ(log.lines().size(), 1U);
}

// A successful delete answers "null" and removes both the wav and the sidecar, so a second delete
// reports not found.
TEST_F(RecordingCommandsTest, DeleteRemovesBothFilesThenAnswersNotFound) {
  const RecordingMetadata r = record(kUuid, "2026-05-03", "2026-05-03T09:00:00Z");
  add(r);
  EXPECT_EQ(delete_recording_blocking(kUuid).value(), "null");
  EXPECT_FALSE(fs::exists(testing::wav_file(r)));
  EXPECT_FALSE(fs::exists(store() / "2026-05-03" / (kUuid + ".json")));
  EXPECT_EQ(fmt_app_error(delete_recording_blocking(kUuid).error()),
            "invalid configuration: recording " + kUuid + " not found under " + file_ops::path_text(store()));
}

// A sidecar whose wav is gone is still listed and can still be deleted.
TEST_F(RecordingCommandsTest, DeleteOfATranscribedRecordingWithoutWav) {
  add(record("a", "2026-05-03", "2026-05-03T09:00:00Z"), /*with_wav=*/false);
  EXPECT_EQ(uuids_of(list_recordings_for_date_blocking("2026-05-03").value()), std::vector<std::string>{"a"});
  EXPECT_EQ(delete_recording_blocking("a").value(), "null");
  EXPECT_EQ(list_recordings_for_date_blocking("2026-05-03").value(), "[]");
}

// The sidecar is rewritten to point outside the store. Delete must refuse before removing
// anything: the outside file, the sidecar and the real wav all stay.
TEST_F(RecordingCommandsTest, DeleteRefusesAWavPathOutsideTheStore) {
  const fs::path victim = root_ / "important.wav";
  std::ofstream{victim} << "keep me";
  RecordingMetadata r = record("a", "2026-05-03", "2026-05-03T09:00:00Z");
  add(r);
  r.wav_path = victim.string();
  ASSERT_TRUE(write_sidecar(store() / "2026-05-03" / "a.wav", r));  // the sidecar now points outside

  auto deleted = delete_recording_blocking("a");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(fmt_app_error(deleted.error()),
            "invalid configuration: refusing a wav_path outside the recordings directory");
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_TRUE(fs::exists(store() / "2026-05-03" / "a.json"));
  EXPECT_TRUE(fs::exists(store() / "2026-05-03" / "a.wav"));
}

// A non-empty directory at the wav path fails the delete with an io error. The sidecar is kept, so
// the wav is removed before the sidecar.
TEST_F(RecordingCommandsTest, DeleteStopsWhenTheWavCannotBeDeleted) {
  add(record("a", "2026-05-03", "2026-05-03T09:00:00Z"), /*with_wav=*/false);
  fs::create_directories(store() / "2026-05-03" / "a.wav" / "x");
  auto deleted = delete_recording_blocking("a");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), ErrorKind::io);
  EXPECT_TRUE(fs::exists(store() / "2026-05-03" / "a.json")) << "the sidecar is not touched";
}

// The missing account is reported before any date or uuid is validated, even for malformed
// arguments.
TEST_F(RecordingCommandsTest, NoActiveAccountAnswersTheConfigErrorFirst) {
  add(record("a", "2026-05-03", "2026-05-03T09:00:00Z"));
  set_active_account(std::nullopt);
  const std::string want = "invalid configuration: no active account for user-scoped local storage";
  EXPECT_EQ(fmt_app_error(list_recording_dates_blocking().error()), want);
  EXPECT_EQ(fmt_app_error(list_recordings_for_date_blocking("2026-05-03").error()), want);
  EXPECT_EQ(fmt_app_error(list_recordings_for_date_blocking("not a date").error()), want);
  EXPECT_EQ(fmt_app_error(list_recordings_today_blocking(testing::utc_time(2026, 5, 3)).error()), want);
  EXPECT_EQ(fmt_app_error(delete_recording_blocking("a").error()), want);
  EXPECT_EQ(fmt_app_error(delete_recording_blocking("../a").error()), want);
}

}  // namespace
}  // namespace velno::audio
