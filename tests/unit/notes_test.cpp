#include "notes/notes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/file_ops.hpp"
#include "common/paths.hpp"
#include "common/utf8.hpp"
#include "dispatcher.hpp"
#include "fakes/app_fixture.hpp"
#include "fakes/fake_known_folders.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/recording_responder.hpp"
#include "fakes/temp_folder.hpp"
#include "notes/note_commands.hpp"
#include "platform/linux/xdg_known_folders.hpp"

namespace velno::notes {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr std::string_view kUuid = "1a2b3c4d-5e6f-4a0b-8c1d-2e3f4a5b6c7d";
const std::string kNoAccount = "invalid configuration: no active account for user-scoped local storage";

class NotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.roaming = temp_.path() / "roaming";
    install_known_folders(folders_);
    set_active_account("u@1");
  }
  void TearDown() override {
    install_known_folders(xdg_);
    set_active_account(std::nullopt);
  }

  fs::path folder() const { return temp_.path() / "roaming" / "Velno" / "users" / "u_1" / "notes"; }
  void put(const std::string& name, std::string_view bytes) const {
    fs::create_directories(folder());
    write_file(folder() / name, bytes);
  }

  testing::TempFolder temp_;
  testing::FakeKnownFolders folders_;
  platform::XdgKnownFolders xdg_;
};

TEST(NoteId, TakesTheMinuteOfTheStampAndEightCharactersOfTheUuid) {
  struct Case {
    const char* name;
    std::string_view timestamp;
    std::string_view want;
  };
  const Case cases[] = {
      {"fractional seconds", "2026-12-13T17:05:30.123Z", "2026-12-13-17-05-1a2b3c4d"},
      {"whole seconds", "2026-12-13T17:05:30Z", "2026-12-13-17-05-1a2b3c4d"},
      {"plus sign within the first sixteen", "2026-12-13T1+:05", "2026-12-13-1--05-1a2b3c4d"},
      {"a stamp shorter than sixteen is used whole", "2026-12-13", "2026-12-13-1a2b3c4d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(note_id(c.timestamp, kUuid), c.want);
  }
  EXPECT_EQ(note_id("2026-12-13T17:05:30Z", kUuid).size(), 25U);
}

TEST_F(NotesTest, WritesTheExactFileAndAnswersTheNote) {
  auto note = write_note_with("Hola, ¿qué tal?\nsegunda línea", std::string{"2026-12-13T17:05:30.5Z"}, kUuid);
  ASSERT_TRUE(note) << fmt_app_error(note.error());
  EXPECT_EQ(*note, (Note{"2026-12-13-17-05-1a2b3c4d", "2026-12-13T17:05:30.5Z", "Hola, ¿qué tal?\nsegunda línea"}));
  EXPECT_EQ(read_file(folder() / "2026-12-13-17-05-1a2b3c4d.md"),
            "---\ncreated_at: 2026-12-13T17:05:30.5Z\n---\nHola, ¿qué tal?\nsegunda línea");
  std::vector<fs::path> in_folder{fs::directory_iterator{folder()}, fs::directory_iterator{}};
  EXPECT_EQ(in_folder, std::vector<fs::path>{folder() / "2026-12-13-17-05-1a2b3c4d.md"}) << "no temporary is left";
  struct stat info {};
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  if (testing::kPosixFileModes) {
    EXPECT_EQ(info.st_mode & 0777U, 0700U) << "the notes folder holds dictated text";
  }
}

TEST_F(NotesTest, WriteNoteStampsNowWithARandomIdPart) {
  testing::LogCapture log;
  auto first = write_note("uno");
  auto second = write_note("dos");
  ASSERT_TRUE(first && second);
  const std::regex id{R"(\d{4}-\d\d-\d\d-\d\d-\d\d-[0-9a-f]{8})"};
  EXPECT_TRUE(std::regex_match(first->id, id)) << first->id;
  EXPECT_TRUE(std::regex_match(first->created_at, std::regex{R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)"}))
      << first->created_at;
  EXPECT_NE(first->id, second->id) << "two notes in one minute differ by their random part";
  EXPECT_TRUE(log.contains("DEBUG velno_lib::notes: note saved id=\"" + first->id + "\" len=3"));
}

TEST_F(NotesTest, EmptyContentAndMarkerLinesReadBackUnchanged) {
  const std::string contents[] = {"", "antes\n---\ndespués\n---\n", "línea\r\nwindows\r\n", "sin salto final"};
  for (std::size_t i = 0; i < std::size(contents); ++i) {
    const std::string uuid = "0000000" + std::to_string(i);
    ASSERT_TRUE(write_note_with(contents[i], std::string{"2026-01-0" + std::to_string(i + 1) + "T00:00:00Z"}, uuid));
  }
  EXPECT_EQ(read_file(folder() / "2026-01-01-00-00-00000000.md"), "---\ncreated_at: 2026-01-01T00:00:00Z\n---\n");
  auto notes = read_notes();
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->size(), 4U);
  for (const Note& note : *notes) {
    SCOPED_TRACE(note.id);
    const std::size_t i = static_cast<std::size_t>(note.id.back() - '0');
    EXPECT_EQ(note.content, contents[i]);
  }
}

TEST(ParseNoteFile, ReadsGoodFilesAndRefusesMalformedOnes) {
  struct Case {
    const char* name;
    std::string_view text;
    std::optional<ParsedNote> want;
  };
  const Case cases[] = {
      {"as written", "---\ncreated_at: 2026-01-01T00:00:00Z\n---\nhola", ParsedNote{"2026-01-01T00:00:00Z", "hola"}},
      {"empty content", "---\ncreated_at: X\n---\n", ParsedNote{"X", ""}},
      {"first closing marker ends it", "---\ncreated_at: X\n---\na\n---\nb", ParsedNote{"X", "a\n---\nb"}},
      {"other lines ignored, last created_at wins", "---\ntitle: t\ncreated_at: A\ncreated_at:B  \n---\nc",
       ParsedNote{"B", "c"}},
      {"carriage return at line end dropped", "---\ncreated_at: A\r\n---\nc", ParsedNote{"A", "c"}},
      {"value trimmed of Unicode white space", "---\ncreated_at:\t\u00a0A B\u3000\n---\n", ParsedNote{"A B", ""}},
      {"empty value", "---\ncreated_at:\n---\nc", ParsedNote{"", "c"}},
      {"no opening marker", "created_at: A\n---\nc", std::nullopt},
      {"opening marker with CRLF", "---\r\ncreated_at: A\r\n---\r\nc", std::nullopt},
      {"no closing marker", "---\ncreated_at: A\n--- \nc", std::nullopt},
      {"closing marker without line feed", "---\ncreated_at: A\n---", std::nullopt},
      {"no created_at line", "---\ntitle: A\n---\nc", std::nullopt},
      {"indented key", "---\n created_at: A\n---\nc", std::nullopt},
      {"other case", "---\nCreated_at: A\n---\nc", std::nullopt},
      {"empty front matter", "---\n---\nc", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_note_file(c.text), c.want);
  }
}

TEST_F(NotesTest, ReadSkipsWhatIsNotANoteAndLogsBadFiles) {
  put("good.md", "---\ncreated_at: B\n---\nbien");
  put("upper.MD", "---\ncreated_at: C\n---\nno");
  put("x.md.tmp", "---\ncreated_at: D\n---\nno");
  put(".md", "---\ncreated_at: E\n---\nno");
  if (testing::kByteFileNames) put("latin1-\xe9.md", "---\ncreated_at: F\n---\nno");  // not UTF-8
  put("bad.md", "---\r\ncreated_at: G\r\n---\r\nsecreto");
  put("binary.md", "---\ncreated_at: H\n---\n\xff\xfe");
  fs::create_directories(folder() / "dir.md");

  testing::LogCapture log;
  auto notes = read_notes();
  ASSERT_TRUE(notes) << fmt_app_error(notes.error());
  EXPECT_EQ(*notes, (std::vector<Note>{{"good", "B", "bien"}}));
  auto lines = log.lines();
  std::sort(lines.begin(), lines.end());
  // A path's log field is its debug form (a Windows path's backslashes come escaped).
  const auto field = [](const fs::path& path) { return utf8::debug_quoted(file_ops::path_text(path)); };
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "WARN velno_lib::notes: note frontmatter malformed; skipping path=" + field(folder() / "bad.md"),
                       "WARN velno_lib::notes: note unreadable; skipping error=I/O error: Is a directory (os error "
                       "21) path=" +
                           field(folder() / "dir.md"),
                       "WARN velno_lib::notes: note unreadable; skipping error=I/O error: stream did not contain "
                       "valid UTF-8 path=" +
                           field(folder() / "binary.md"),
                   }));
}

TEST_F(NotesTest, AnEmptyOrNewFolderListsNothing) {
  auto notes = read_notes();
  ASSERT_TRUE(notes);
  EXPECT_TRUE(notes->empty());
  EXPECT_TRUE(fs::is_directory(folder())) << "the folder is created when needed";
}

TEST_F(NotesTest, NewestFirstByTheStampsText) {
  put("a.md", "---\ncreated_at: 2026-01-01T10:00:00.5Z\n---\n");
  put("b.md", "---\ncreated_at: 2026-01-01T10:00:00Z\n---\n");
  put("c.md", "---\ncreated_at: 2026-01-01T10:00:00.45Z\n---\n");
  put("d.md", "---\ncreated_at: 2025-12-31T23:59:59Z\n---\n");
  put("e.md", "---\ncreated_at: 2026-01-02T00:00:00Z\n---\n");
  auto notes = read_notes();
  ASSERT_TRUE(notes);
  std::vector<std::string> ids;
  for (const Note& note : *notes) ids.push_back(note.id);
  // "Z" sorts above "." and ".5" above ".45": the order of the texts, not of the instants.
  EXPECT_EQ(ids, (std::vector<std::string>{"e", "b", "a", "c", "d"}));
}

TEST(SortNotes, EqualStampsKeepTheirOrder) {
  std::vector<Note> notes{{"x", "A", ""}, {"y", "B", ""}, {"z", "A", ""}, {"w", "B", ""}};
  sort_notes_newest_first(notes);
  std::vector<std::string> ids;
  for (const Note& note : notes) ids.push_back(note.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"y", "w", "x", "z"}));
}

TEST_F(NotesTest, DeleteRemovesTheFileAndAGoneFileIsNoError) {
  put("n1.md", "---\ncreated_at: A\n---\n");
  testing::LogCapture log;
  ASSERT_TRUE(delete_note_file("n1"));
  EXPECT_FALSE(fs::exists(folder() / "n1.md"));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"DEBUG velno_lib::notes: note deleted id=\"n1\""}));
  log.clear();
  EXPECT_TRUE(delete_note_file("n1"));
  EXPECT_TRUE(log.lines().empty()) << "nothing is logged when no file was deleted";
}

TEST_F(NotesTest, ANoteNamedOutsideAsciiIsListedAndDeletedByItsId) {
  fs::create_directories(folder());
  write_file(folder() / fs::path{u8"año ñandú.md"}, "---\ncreated_at: A\n---\nhola");
  auto notes = read_notes();
  ASSERT_TRUE(notes) << fmt_app_error(notes.error());
  ASSERT_EQ(notes->size(), 1U);
  EXPECT_EQ(notes->front().id, "año ñandú") << "the id is the name in UTF-8";
  ASSERT_TRUE(delete_note_file(notes->front().id));
  EXPECT_TRUE(fs::is_empty(folder())) << "the id names the very file";
}

TEST_F(NotesTest, DeleteRefusesIdsThatCouldNameAnotherFile) {
  fs::create_directories(folder());
  const fs::path outside = folder().parent_path() / "secret.md";
  write_file(outside, "keep");
  put("a.md", "keep");
  put("a", "keep");    // what "a\0b.md" would name if the NUL cut the path short
  put(".md", "keep");  // what the empty id would name
  const std::string_view ids[] = {
      "", "../secret", "..\\secret", "..", "a/../a", "c:secret", std::string_view{"a\0b", 3}, "/etc/passwd",
  };
  for (std::string_view id : ids) {
    SCOPED_TRACE(std::string{"id: "} + std::string{id});
    auto deleted = delete_note_file(id);
    if (id == "..") {
      // "...md" is a plain file name inside the folder; it does not exist.
      EXPECT_TRUE(deleted);
      continue;
    }
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().kind(), ErrorKind::config);
  }
  EXPECT_EQ(read_file(outside), "keep");
  for (const char* name : {"a.md", "a", ".md"}) EXPECT_EQ(read_file(folder() / name), "keep") << name;
}

TEST_F(NotesTest, DeletingADirectoryNamedLikeANoteIsAnIoError) {
  fs::create_directories(folder() / "d.md");
  auto deleted = delete_note_file("d");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), ErrorKind::io);
}

TEST_F(NotesTest, WithoutAnAccountEveryOperationFailsAndWritesNothing) {
  set_active_account(std::nullopt);
  auto written = write_note("x");
  auto listed = read_notes();
  auto deleted = delete_note_file("x");
  ASSERT_FALSE(written);
  ASSERT_FALSE(listed);
  ASSERT_FALSE(deleted);
  for (const AppError& e : {written.error(), listed.error(), deleted.error()}) {
    EXPECT_EQ(e.kind(), ErrorKind::config);
    EXPECT_EQ(fmt_app_error(e), kNoAccount);
  }
  EXPECT_FALSE(fs::exists(temp_.path() / "roaming" / "Velno" / "users"));
}

TEST_F(NotesTest, AClockFailureWritesNothing) {
  auto written = write_note_with("x", fail(AppError::unexpected("format rfc3339: year out of range")), kUuid);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), AppError::unexpected("clock: unexpected: format rfc3339: year out of range"));
  EXPECT_TRUE(fs::is_empty(folder()));
}

TEST_F(NotesTest, AFolderThatCannotBeCreatedIsAnIoError) {
  fs::create_directories(folder().parent_path());
  write_file(folder(), "a file where the folder belongs");
  auto written = write_note("x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::io);
}

// The commands, through the dispatcher, with their file work on the blocking pool.
class NoteCommandsTest : public NotesTest {
 protected:
  void SetUp() override {
    NotesTest::SetUp();
    register_note_commands(dispatcher_);
  }

  std::vector<testing::RecordingResponder::Answer> call(std::string name, std::string_view args) {
    std::shared_ptr<testing::RecordingResponder> responder;
    dispatcher_.dispatch(testing::make_call(std::move(name), args, responder));
    f_.runtime.run_until_idle();
    return responder->answers();
  }

  testing::AppFixture f_;
  commands::Dispatcher dispatcher_{f_.app};
};

TEST_F(NoteCommandsTest, SaveListAndDelete) {
  const auto saved = call("save_note", R"({"content":"nota \"uno\"\n"})");
  ASSERT_EQ(saved.size(), 1U);
  ASSERT_TRUE(saved[0].ok) << saved[0].json;
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      saved[0].json, match,
      std::regex{R"re(\{"id":"([0-9a-f-]{25})","created_at":"([^"]+)","content":"nota \\"uno\\"\\n"\})re"}))
      << saved[0].json;
  const std::string id = match[1];
  EXPECT_EQ(call("list_notes", "{}"),
            (std::vector<testing::RecordingResponder::Answer>{{true, "[" + saved[0].json + "]"}}));
  EXPECT_EQ(call("delete_note", R"({"id":")" + id + R"("})"),
            (std::vector<testing::RecordingResponder::Answer>{{true, "null"}}));
  EXPECT_EQ(call("list_notes", "{}"), (std::vector<testing::RecordingResponder::Answer>{{true, "[]"}}));
}

TEST_F(NoteCommandsTest, ErrorsAnswerPayloadsAndBadArgumentsTheLayerText) {
  EXPECT_EQ(call("delete_note", R"({"id":"../x"})"),
            (std::vector<testing::RecordingResponder::Answer>{
                {false, R"({"kind":"config","message":"invalid configuration: invalid note id: a note id names one )"
                        R"(file in the notes folder"})"}}));
  EXPECT_EQ(call("save_note", "{}"),
            (std::vector<testing::RecordingResponder::Answer>{
                {false, R"("invalid args `content` for command `save_note`: missing required key content")"}}));
  set_active_account(std::nullopt);
  EXPECT_EQ(call("list_notes", "{}"), (std::vector<testing::RecordingResponder::Answer>{
                                          {false, R"({"kind":"config","message":")" + kNoAccount + R"("})"}}));
}

}  // namespace
}  // namespace velno::notes
