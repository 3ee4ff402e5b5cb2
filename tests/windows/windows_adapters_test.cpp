// The Windows adapters against the services of the wine prefix (or of Windows itself):
// files, known folders, the Run key, the Credential Manager and the hand-over window.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/file_ops.hpp"
#include "common/sha256.hpp"
#include "common/uuid.hpp"
#include "fakes/fake_main_loop.hpp"
#include "platform/windows/registry_autostart.hpp"
#include "platform/windows/shell_known_folders.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32_main_loop.hpp"
#include "platform/windows/win32_single_instance.hpp"
#include "platform/windows/wincred_credentials.hpp"

namespace velno::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds the process id, so the registry keys, credentials and app ids of runs in parallel never
// meet.
std::string unique(std::string_view stem) { return std::string{stem} + "-" + std::to_string(GetCurrentProcessId()); }

// A per-process folder with a non-ASCII name under the temp directory. The constructor wipes
// anything left by an earlier process with the same id, and the destructor removes the folder,
// ignoring errors.
class TempDir {
 public:
  TempDir() : path_{fs::temp_directory_path() / fs::path{L"velno-w\u00f1-" + std::to_wstring(GetCurrentProcessId())}} {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads in binary mode so the bytes come back exactly as written.
std::string read_all(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

TEST(Win32Files, ReplaceKeepsBytesExactlyAndOverwritesUnderNonAsciiNames) {
  TempDir dir;
  const fs::path target = dir.path() / fs::path{L"caf\u00e9 \u65e5\u672c.json"};
  ASSERT_TRUE(replace_file_atomically(target, "first\nline\r\n"));
  EXPECT_EQ(read_all(target), "first\nline\r\n");  // binary: no newline translation
  ASSERT_TRUE(replace_file_atomically(target, "second"));
  EXPECT_EQ(read_all(target), "second");
  std::vector<fs::path> in_folder{fs::directory_iterator{dir.path()}, fs::directory_iterator{}};
  EXPECT_EQ(in_folder, std::vector<fs::path>{target}) << "no temporary is left";
  EXPECT_EQ(file_ops::sync_folder(dir.path()), 0);
  // path_text returns the UTF-8 form of the wide file name built above.
  EXPECT_EQ(file_ops::path_text(target.filename()), "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.json");
}

TEST(Win32Files, WriteAtLeavesThePositionAndPrivateDirsReportExisting) {
  TempDir dir;
  const fs::path file = dir.path() / "data.bin";
  const int fd = file_ops::open(file, file_ops::OpenMode::write_shared);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(file_ops::write(fd, "abcdef", 6), 6);
  // write_at writes at offset 1 without moving the file position: abcdef becomes aXYdef, and the
  // next write appends g at offset 6, giving aXYdefg.
  ASSERT_EQ(file_ops::write_at(fd, "XY", 2, 1), 2);
  ASSERT_EQ(file_ops::write(fd, "g", 1), 1);
  EXPECT_EQ(file_ops::sync(fd), 0);
  EXPECT_EQ(file_ops::close(fd), 0);
  EXPECT_EQ(read_all(file), "aXYdefg");

  EXPECT_EQ(file_ops::make_private_dir(dir.path() / "sub"), 0);
  // Cleared first, so the check reads the errno set by the second make_private_dir, which reports
  // an existing folder as -1 with EEXIST.
  errno = 0;
  EXPECT_EQ(file_ops::make_private_dir(dir.path() / "sub"), -1);
  EXPECT_EQ(errno, EEXIST);
  // Failures follow the -1 and errno convention: removing a missing file gives ENOENT.
  EXPECT_EQ(file_ops::remove_file(dir.path() / "missing"), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(BcryptSeam, Sha256AndRandomUuids) {
  TempDir dir;
  const fs::path file = dir.path() / "abc";
  ASSERT_TRUE(replace_file_atomically(file, "abc"));
  // The digest comes back as 64 lowercase hex characters.
  EXPECT_EQ(sha256_file_hex(file).value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const auto a = random_uuid_v4();
  const auto b = random_uuid_v4();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->to_string(), b->to_string());
  // In the 8-4-4-4-12 text form, index 14 is the version digit, which is 4 for random UUIDs.
  EXPECT_EQ(a->to_string()[14], '4');
}

TEST(ShellKnownFolders, RoamingAppDataIsTheProfilesRoamingFolder) {
  const ShellKnownFolders folders;
  const auto roaming = folders.roaming_app_data();
  ASSERT_TRUE(roaming);
  EXPECT_TRUE(fs::is_directory(*roaming));
  EXPECT_EQ(roaming->filename(), "Roaming");
  const auto profile = folders.user_profile();
  ASSERT_TRUE(profile);
  // The roaming folder must be AppData\Roaming under the user profile.
  EXPECT_EQ(*roaming, *profile / "AppData" / "Roaming");
  // system_known_folders hands out the same object on every call.
  EXPECT_EQ(&system_known_folders(), &system_known_folders());
}

TEST(RegistryAutostart, EnableWritesTheQuotedPathAndArgumentAndDisableRemovesIt) {
  // A per-process key under a velno-tests tree, deleted whole at the end, takes the place of a
  // real Run key.
  const std::string key = "Software\\velno-tests\\" + unique("Run");
  RegistryAutostart autostart{{.launch_argument = "--minimized", .value_name = "Velno", .key = key}};
  ASSERT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled(), true);

  wchar_t exe[MAX_PATH];
  // enable is expected to store the path of the running executable, so the test reads that same
  // path.
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  wchar_t value[1024];
  // RegGetValueW takes and returns the buffer size in bytes, not in characters.
  DWORD bytes = sizeof value;
  const std::wstring wide_key = win::to_wide(key).value();
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, wide_key.c_str(), L"Velno", RRF_RT_REG_SZ, nullptr, value, &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring{value}, L"\"" + std::wstring{exe} + L"\" --minimized");

  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable());  // already gone: success
  // Removes the whole test tree, with this run's key inside it.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\velno-tests");
}

TEST(RegistryAutostart, RefusesAPathThatCannotBeQuoted) {
  // A path that contains a double quote cannot be wrapped in quotes, so no command line is made.
  EXPECT_FALSE(autostart_command_line(L"C:\\a\"b\\velno.exe", "--minimized"));
  EXPECT_EQ(autostart_command_line(L"C:\\Program Files\\Velno\\velno.exe", "--minimized").value(),
            L"\"C:\\Program Files\\Velno\\velno.exe\" --minimized");
}

TEST(WincredCredentials, RoundTripsAndAMissingEntryIsNotAFailure) {
  WincredCredentials store;
  const std::string service = unique("velno-test");
  const CredentialKey key{service, "session_refresh_token"};
  // A missing entry is a success: remove answers not_found and read answers an empty optional.
  EXPECT_EQ(store.remove(key).value(), CredentialStore::Removal::not_found);
  EXPECT_EQ(store.read(key).value(), std::nullopt);
  // A value with multi-byte UTF-8 must round-trip byte for byte.
  ASSERT_TRUE(store.write(key, "t\xC3\xB1-\xF0\x9F\x8E\xA4"));
  EXPECT_EQ(store.read(key).value()->view(), "t\xC3\xB1-\xF0\x9F\x8E\xA4");
  // Writing again replaces the stored value.
  ASSERT_TRUE(store.write(key, "rotated"));
  EXPECT_EQ(store.read(key).value()->view(), "rotated");
  EXPECT_EQ(store.remove(key).value(), CredentialStore::Removal::deleted);
  EXPECT_EQ(store.read(key).value(), std::nullopt);
}

TEST(WincredCredentials, TakesTheFullPlatformLimitNotTheHeadersMacro) {
  WincredCredentials store;
  const std::string service = unique("velno-test-long");
  const CredentialKey key{service, "session_refresh_token"};
  // 1,280 UTF-16 units = 2,560 bytes: past mingw's 512-byte macro, within the platform.
  const std::string longest(1280, 'r');
  ASSERT_TRUE(store.write(key, longest));
  EXPECT_EQ(store.read(key).value()->view(), longest);
  // 1,281 units is 2,562 bytes, one unit past the limit.
  EXPECT_FALSE(store.write(key, std::string(1281, 'r')));
  EXPECT_EQ(store.read(key).value()->view(), longest);  // the refused write changed nothing
  EXPECT_EQ(store.remove(key).value(), CredentialStore::Removal::deleted);
}

TEST(Win32MainLoop, RunsPostedWorkInOrderOnItsThreadUntilQuit) {
  auto created = Win32MainLoop::create();
  ASSERT_TRUE(created);
  Win32MainLoop& loop = **created;
  const auto main_thread = std::this_thread::get_id();
  std::vector<int> order;
  bool all_on_main = true;
  // Posts 100 tasks from another thread, then asks the loop to quit with code 7; every task must
  // run on the thread that called run, in posting order.
  std::thread poster{[&] {
    for (int i = 0; i < 100; ++i) {
      loop.post([&, i] {
        order.push_back(i);
        all_on_main = all_on_main && std::this_thread::get_id() == main_thread;
      });
    }
    loop.quit(7);
  }};
  // run returns the quit code only after the tasks posted before quit, which the order checks
  // below require.
  EXPECT_EQ(loop.run(), 7);
  poster.join();
  ASSERT_EQ(order.size(), 100U);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(all_on_main);
  bool ran = false;
  loop.post([&] { ran = true; });  // the loop has ended: dropped
  EXPECT_FALSE(ran);
}

TEST(CopyData, TextRoundTripsAndIsReadStrictly) {
  const Launch launch{"C:\\Users\\ana", {"C:\\Velno\\velno.exe", "--minimized"}};
  const std::string text = copy_data::encode(launch);
  // Encoding joins the first field and each list element with '|' and ends the text with one NUL.
  EXPECT_EQ(text, std::string{"C:\\Users\\ana|C:\\Velno\\velno.exe|--minimized"} + '\0');
  EXPECT_EQ(copy_data::parse(text), launch);
  // Reading stops at the first NUL, so the part after it is dropped; an empty first field stays
  // empty, and an invalid byte is replaced rather than refused.
  EXPECT_EQ(copy_data::parse(std::string{"|a\xff|b"} + '\0' + "|ignored"), (Launch{"", {"a\xEF\xBF\xBD", "b"}}));
  // Empty input gives an empty Launch, not an error.
  EXPECT_EQ(copy_data::parse(""), (Launch{"", {}}));
}

class HandOver : public ::testing::Test {
 protected:
  Win32SingleInstanceOptions options() const {
    // The app id carries the test name and the process id, so each test gets its own hand-over
    // window.
    return {.app_id = unique("com.velno.test-" +
                             std::string{::testing::UnitTest::GetInstance()->current_test_info()->name()}),
            .hand_over_timeout = 5000ms};
  }
  // Finds the message-only window by the class and title that the adapter derives from the app id
  // with -sic and -siw.
  HWND window_of(const Win32SingleInstanceOptions& o) const {
    const std::wstring klass = win::to_wide(o.app_id + "-sic").value();
    const std::wstring title = win::to_wide(o.app_id + "-siw").value();
    return FindWindowExW(HWND_MESSAGE, nullptr, klass.c_str(), title.c_str());
  }
  testing::FakeMainLoop loop_;
};

TEST_F(HandOver, TheSecondLaunchReachesTheFirstOnItsMainLoop) {
  const auto o = options();
  Win32SingleInstance first{o, loop_};
  std::vector<Launch> received;
  ASSERT_EQ(first.start(Launch{"C:\\one", {"velno.exe"}}, [&](Launch l) { received.push_back(std::move(l)); }).value(),
            SingleInstance::Outcome::first);

  testing::FakeMainLoop second_loop;
  Win32SingleInstance second{o, second_loop};
  // The second start runs on another thread because it waits for the first to handle the
  // hand-over, and that happens only while this thread runs the first's loop.
  auto outcome = std::async(std::launch::async, [&] {
    return second.start(Launch{"C:\\two", {"velno.exe", "--minimized"}}, [](Launch) {});
  });
  ASSERT_TRUE(loop_.run_until([&] { return !received.empty(); }, 5000ms));
  // The second launch reports that it handed over, and the first received its Launch unchanged.
  EXPECT_EQ(outcome.get().value(), SingleInstance::Outcome::handed_over);
  EXPECT_EQ(received, (std::vector<Launch>{{"C:\\two", {"velno.exe", "--minimized"}}}));
}

TEST_F(HandOver, OtherTagsAndOversizedDataHaveNoEffect) {
  auto o = options();
  // Payloads over 64 bytes must be refused; the 65-byte buffer below is one byte past that.
  o.max_payload_bytes = 64;
  Win32SingleInstance first{o, loop_};
  int calls = 0;
  ASSERT_TRUE(first.start(Launch{}, [&](Launch) { ++calls; }));
  HWND window = window_of(o);
  ASSERT_NE(window, nullptr);

  std::string text = copy_data::encode(Launch{"C:\\x", {"a"}});
  const auto send = [&](ULONG_PTR tag, std::string& data) {
    COPYDATASTRUCT copy{tag, static_cast<DWORD>(data.size()), data.data()};
    // Starts at 99, so a send that never gets an answer cannot pass as either FALSE or TRUE.
    DWORD_PTR answer = 99;
    SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_NORMAL, 5000, &answer);
    return answer;
  };
  // 1543 is not copy_data::kTag, so the window answers FALSE.
  EXPECT_EQ(send(1543, text), static_cast<DWORD_PTR>(FALSE));
  std::string big(65, 'x');
  EXPECT_EQ(send(copy_data::kTag, big), static_cast<DWORD_PTR>(FALSE));
  // Running the queued work shows that neither refused message left a call for the handler.
  loop_.run_pending();
  EXPECT_EQ(calls, 0);
  // The same window still takes a proper hand-over.
  auto accepted = std::async(std::launch::async, [&] { return send(copy_data::kTag, text); });
  ASSERT_TRUE(loop_.run_until([&] { return calls == 1; }, 5000ms));
  EXPECT_EQ(accepted.get(), static_cast<DWORD_PTR>(TRUE));
}

TEST_F(HandOver, AfterTheFirstEndsTheNextLaunchIsTheFirst) {
  const auto o = options();
  {
    Win32SingleInstance first{o, loop_};
    // Destroying first at the end of this scope releases the instance, so the next start with the
    // same app id is first again.
    ASSERT_EQ(first.start(Launch{}, [](Launch) {}).value(), SingleInstance::Outcome::first);
  }
  Win32SingleInstance next{o, loop_};
  EXPECT_EQ(next.start(Launch{}, [](Launch) {}).value(), SingleInstance::Outcome::first);
}

}  // namespace
}  // namespace velno::platform
