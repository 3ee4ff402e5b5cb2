/*
 * Tests for the Unix single-instance claim: the hand-over frame codec, the rules for which folders
 * may hold the lock and socket, the display key, and whole launches meeting each other. Frame and
 * folder tests call `hand_over::encode`/`decode`/`parse_text`, `instance_dir_for`,
 * `runtime_folder_for` and `display_key` directly and compare values or formatted errors. The
 * `TwoInstances` fixture points `XDG_RUNTIME_DIR` at a short private folder and sets `DISPLAY` to
 * ":7.0", which is where the "-7-" in the socket and lock names comes from. A first
 * `UnixSingleInstance` must start before a second one. The second's `start` blocks until it is
 * acknowledged, so it runs under `std::async` while the test thread pumps `first_loop_`; that
 * pumping is what runs the first's callback. Checks that need another user, or a stopped or
 * squatting holder, fork a child that makes only system calls.
 */
#include "platform/linux/unix_single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_main_loop.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/scoped_env.hpp"
#include "fakes/temp_folder.hpp"

namespace velno::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Outcome = SingleInstance::Outcome;

// Builds a raw frame: the tag, then the length, each as four bytes with the least significant
// first, then `payload` unchanged. The length is never checked against the payload, so tests can
// forge truncated or oversized frames. For example `frame_with(7, 3, "/w\0")` gives an 8-byte
// header followed by 3 payload bytes, 11 bytes in all.
std::string frame_with(std::uint32_t tag, std::uint32_t length, std::string_view payload) {
  std::string frame;
  for (std::uint32_t value : {tag, length}) {
    // Shifts of 0, 8, 16 and 24 take the bytes from low to high. A length of 26 (0x1A) becomes 1A
    // 00 00 00.
    for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<char>((value >> shift) & 0xFFu));
  }
  return frame + std::string{payload};
}

// Whether a line the log got begins with `start`.
bool logged(const testing::LogCapture& log, std::string_view start) {
  // Takes one copy of the captured lines so the search runs over a stable list while the listener
  // thread may still be logging.
  const auto lines = log.lines();
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
}

// ---------------------------------------------------------------------------------------
// Frames

TEST(HandOverFrame, HasTheTagTheLengthAndTheZeroEndedText) {
  // `encode` returns a result rather than a plain string because it can refuse text that exceeds a
  // size limit.
  const auto frame = hand_over::encode(Launch{"/w", {"/bin/velno", "--minimized"}});
  ASSERT_TRUE(frame.has_value());
  // 34 bytes: an 8-byte header, then "/w|/bin/velno|--minimized" and its zero byte. That is
  // 2+1+10+1+11+1 = 26 payload bytes, and 26 is the length field. The explicit size is needed
  // because the literal holds zero bytes, and without it the string would stop at the first one.
  EXPECT_EQ(*frame, std::string("\x06\x06\x00\x00\x1A\x00\x00\x00/w|/bin/velno|--minimized\0", 34));
}

TEST(HandOverFrame, RoundTripsLaunches) {
  struct Case {
    const char* name;
    Launch launch;
  };
  // Each of these launches must come back exactly as sent. They include an empty working folder
  // and an empty argument between two others; the bars on either side still mark that argument
  // off.
  const Case cases[] = {
      {"plain", {"/home/ana", {"/usr/bin/velno"}}},
      {"spaces", {"/home/ana/Mis documentos", {"/opt/Mi App/velno", "--minimized", "dos palabras"}}},
      {"newlines and tabs", {"/home/ana", {"velno", "línea uno\nlínea dos", "a\tb", "\r\n"}}},
      {"UTF-8", {"/home/José/Música", {"velno", "¿Qué tal?", "日本語", "micrófono 🎙"}}},
      {"unreadable working folder", {"", {"velno"}}},
      {"an empty argument", {"/w", {"velno", "", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = hand_over::encode(c.launch);
    ASSERT_TRUE(frame.has_value());
    const auto decoded = hand_over::decode(*frame);
    // `decode` gives two layers. The outer result fails on a broken frame; the inner optional is
    // empty when the tag is not the hand-over tag.
    ASSERT_TRUE(decoded.has_value()) << fmt_app_error(decoded.error());
    ASSERT_TRUE(decoded->has_value());
    EXPECT_EQ(**decoded, c.launch);
  }
}

TEST(HandOverFrame, TheTextCannotTellSomeLaunchesApart) {
  // The text joins with "|" and has no escape: these come back changed. The running instance
  // uses none of the arguments, so nothing depends on them.
  struct Case {
    const char* name;
    Launch sent;
    Launch received;
  };
  // The first case shows that a launch with no arguments and one with a single empty argument
  // encode to text the decoder cannot tell apart. The second shows that a bar inside an argument
  // is read as a separator.
  const Case cases[] = {
      {"no arguments read as one empty argument", {"/w", {}}, {"/w", {""}}},
      {"a bar inside an argument splits it", {"/w", {"velno", "a|b"}}, {"/w", {"velno", "a", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `.value()` is used because these small launches are always under the default size limit.
    const auto decoded = hand_over::decode(hand_over::encode(c.sent).value());
    ASSERT_TRUE(decoded.has_value() && decoded->has_value());
    EXPECT_EQ(**decoded, c.received);
  }
}

TEST(HandOverFrame, TextIsReadUpToTheZeroByteWithInvalidUtf8Replaced) {
  struct Case {
    const char* name;
    std::string payload;
    Launch want;
  };
  // The literal is split after "\xFF" because a hex escape takes every hex digit that follows, so
  // "\xFFb" would be one escape. The size of 9 keeps the final zero byte. In the expected result
  // the lone \xFF inside "a?b" and the cut-off \xC3 before the zero byte each become U+FFFD.
  const Case cases[] = {
      {"invalid bytes",
       std::string{"/w|a\xFF"
                   "b|\xC3\0",
                   9},
       {"/w", {"a\uFFFDb", "\uFFFD"}}},
      {"bytes after the zero byte", std::string{"/w|a\0|junk", 10}, {"/w", {"a"}}},
      {"no zero byte", "/w|a", {"/w", {"a"}}},
      {"no bar", std::string{"/w\0", 3}, {"/w", {}}},
      {"empty", "", {"", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hand_over::parse_text(c.payload), c.want);
  }
}

TEST(HandOverFrame, RefusesBrokenAndOversizedFrames) {
  // A valid frame that the first three cases cut or extend. Every case decodes with a limit of 64
  // payload bytes.
  const std::string good = hand_over::encode(Launch{"/w", {"velno"}}).value();
  struct Case {
    const char* name;
    std::string frame;
    const char* error;
  };
  // Five bytes is less than the 8-byte header. The 65-byte case sends an empty payload, so it can
  // only be refused from the declared length in the header, before any payload is read.
  const Case cases[] = {
      {"shorter than the header", good.substr(0, 5), "I/O error: hand-over message truncated"},
      {"payload cut short", good.substr(0, good.size() - 1), "I/O error: hand-over message truncated"},
      {"trailing bytes", good + "x", "I/O error: hand-over message has trailing bytes"},
      {"declared length over the limit", frame_with(hand_over::kTag, 65, ""),
       "I/O error: hand-over message too large: 65 bytes, the limit is 64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = hand_over::decode(c.frame, 64);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(fmt_app_error(decoded.error()), c.error);
  }

  // The payload would be "/w|" (3 bytes) plus 64 'a' plus the zero byte, 68 bytes. `encode` checks
  // that against the limit it is given and refuses it, just as `decode` refuses a declared size
  // over the limit.
  const auto oversized = hand_over::encode(Launch{"/w", {std::string(64, 'a')}}, 64);
  ASSERT_FALSE(oversized.has_value());
  EXPECT_EQ(fmt_app_error(oversized.error()), "I/O error: hand-over message too large: 68 bytes, the limit is 64");
}

TEST(HandOverFrame, AnotherTagDecodesToNoLaunch) {
  // Tag 7 is not `hand_over::kTag`. The frame is otherwise well formed, so decoding succeeds with
  // no launch. Over the socket, such a frame is still acknowledged.
  const auto decoded = hand_over::decode(frame_with(7, 3, std::string{"/w\0", 3}));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_FALSE(decoded->has_value());
}

// ---------------------------------------------------------------------------------------
// The folder of the lock and the socket

class InstanceDir : public ::testing::Test {
 protected:
  fs::path base() const { return temp_.path(); }
  // The expected folder name is the app id, a dash and the uid, directly under `base()`.
  fs::path folder(std::uint32_t uid) const { return base() / ("com.velno.test-" + std::to_string(uid)); }

  testing::TempFolder temp_;
  // The test's effective uid. The refusal cases pass `uid_ + 1` to stand for another user.
  std::uint32_t uid_ = ::geteuid();
};

TEST_F(InstanceDir, IsAPrivateFolderNamedFromTheUserWhateverTheUmask) {
  // A umask of 0 would leave a folder created with loose permissions wide open, so the 0700
  // checked below must come from `instance_dir_for` setting the mode itself. The old mask is put
  // back at once so later tests are not affected.
  const mode_t old_mask = ::umask(0);
  const auto dir = instance_dir_for(base(), "com.velno.test", uid_);
  ::umask(old_mask);
  ASSERT_TRUE(dir.has_value()) << fmt_app_error(dir.error());
  EXPECT_EQ(*dir, folder(uid_));
  // `symlink_status` keeps a link from being followed. `owner_all` alone is exactly mode 0700.
  EXPECT_EQ(fs::symlink_status(*dir).permissions(), fs::perms::owner_all);
  // Found again as it is by the next launch.
  EXPECT_EQ(instance_dir_for(base(), "com.velno.test", uid_), folder(uid_));
}

TEST_F(InstanceDir, RefusesAnExistingFolderThatIsNotOursAndPrivate) {
  const fs::path target = base() / "target";
  fs::create_directory(target);
  fs::permissions(target, fs::perms::owner_all);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::uint32_t uid;
    std::string error;
  };
  // The error messages name the path of our own uid's folder, because every case except the last
  // asks with `uid_`.
  const std::string shown = folder(uid_).native();
  const auto make_private = [](const fs::path& p) {
    fs::create_directory(p);
    fs::permissions(p, fs::perms::owner_all);
  };
  // Each case builds the folder by its own means, then states the error expected, or an empty
  // string when the folder must be accepted. The last case makes a private folder of ours but asks
  // for `uid_ + 1`, so the owner does not match.
  const Case cases[] = {
      {"ours and private", make_private, uid_, ""},
      {"readable by others",
       [](const fs::path& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
       },
       uid_, shown + " is not of mode 0700"},
      {"a symlink to a private folder", [&](const fs::path& p) { fs::create_directory_symlink(target, p); }, uid_,
       shown + " is not a folder (or is a symlink)"},
      {"a file", [](const fs::path& p) { testing::write_file(p, "x"); }, uid_,
       shown + " is not a folder (or is a symlink)"},
      {"another user's", make_private, uid_ + 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = folder(c.uid);
    // Each case starts with no folder, so nothing left by the previous case is found and reused.
    fs::remove_all(dir);
    c.make(dir);
    const auto resolved = instance_dir_for(base(), "com.velno.test", c.uid);
    // The other-user case is checked apart, because its message names `dir`, which is built from
    // that other uid.
    if (c.uid != uid_) {
      ASSERT_FALSE(resolved.has_value());
      EXPECT_EQ(fmt_app_error(resolved.error()), "I/O error: " + dir.native() + " belongs to another user");
    } else if (c.error.empty()) {
      ASSERT_TRUE(resolved.has_value()) << fmt_app_error(resolved.error());
      EXPECT_EQ(*resolved, dir);
    } else {
      ASSERT_FALSE(resolved.has_value());
      EXPECT_EQ(fmt_app_error(resolved.error()), "I/O error: " + c.error);
    }
  }
}

// Unlike `instance_dir_for`, `runtime_folder_for` takes the raw environment value and only checks
// an existing folder. It makes nothing.
TEST_F(InstanceDir, ARuntimeFolderIsTrustedOnlyWhenItIsTheUsersOwnAndPrivate) {
  const fs::path good = base() / "run";
  fs::create_directory(good);
  fs::permissions(good, fs::perms::owner_all);
  const fs::path open_to_others = base() / "run-0755";
  fs::create_directory(open_to_others);
  fs::permissions(open_to_others, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const fs::path group_open = base() / "run-0770";
  fs::create_directory(group_open);
  fs::permissions(group_open, fs::perms::owner_all | fs::perms::group_all);
  const fs::path link = base() / "run-link";
  fs::create_directory_symlink(good, link);
  const fs::path file = base() / "run-file";
  testing::write_file(file, "x");
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::uint32_t uid;
    std::string error;  // empty: trusted
  };
  const Case cases[] = {
      {"private and ours", good.native(), uid_, ""},
      {"unset", std::nullopt, uid_, "XDG_RUNTIME_DIR is not set"},
      {"empty", "", uid_, "XDG_RUNTIME_DIR is not set"},
      {"a relative path", "run", uid_, "run is not an absolute path"},
      {"missing", (base() / "gone").native(), uid_,
       "lstat " + (base() / "gone").native() + ": No such file or directory"},
      {"readable by others", open_to_others.native(), uid_, open_to_others.native() + " is not of mode 0700"},
      {"open to the group", group_open.native(), uid_, group_open.native() + " is not of mode 0700"},
      {"a symlink to a private folder", link.native(), uid_, link.native() + " is not a folder (or is a symlink)"},
      {"a file", file.native(), uid_, file.native() + " is not a folder (or is a symlink)"},
      {"another user's", good.native(), uid_ + 1, good.native() + " belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This local `folder` hides the fixture's `folder()` member inside the loop.
    const auto folder = runtime_folder_for(c.value, c.uid);
    if (c.error.empty()) {
      ASSERT_TRUE(folder.has_value()) << fmt_app_error(folder.error());
      EXPECT_EQ(*folder, good);
    } else {
      ASSERT_FALSE(folder.has_value());
      EXPECT_EQ(fmt_app_error(folder.error()), "I/O error: " + c.error);
    }
  }
}

TEST(DisplayKey, EverySpellingOfOneDisplayGivesOneName) {
  struct Case {
    std::optional<std::string> display;
    std::string want;
  };
  // The cases show these rules. A screen number after the dot is dropped. An empty host, "unix"
  // and "localhost" all reduce to the display number. Any other host is kept, with the colon and
  // every character other than letters, digits, '.' and '-' turned into '_'. A value with no colon
  // gets an 'x' in front, which keeps "../../etc" from becoming a path. Unset and empty give
  // "none".
  const Case cases[] = {
      {":0", "0"},
      {":0.0", "0"},
      {":0.1", "0"},
      {"unix:0", "0"},
      {"localhost:0.0", "0"},
      {":1", "1"},
      {":10.0", "10"},
      {"remote.example.es:10.0", "remote.example.es_10"},
      {"[::1]:2", "___1__2"},
      {std::nullopt, "none"},
      {"", "none"},
      {"/private/tmp/launch-x/org:0", "_private_tmp_launch-x_org_0"},
      {"wayland-0", "xwayland-0"},
      {"../../etc", "x.._.._etc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display.value_or("(unset)"));
    EXPECT_EQ(display_key(c.display), c.want);
  }
}

TEST(DisplayKey, ALongValueGivesAShortStableName) {
  const std::string long_host(200, 'h');
  // A 200-byte host must still give a 17-byte name. It begins with the host's first character and
  // is the same on every call. A different display number gives a different name, so distinct long
  // displays do not collide.
  const std::string key = display_key(long_host + ":3");
  EXPECT_EQ(key.size(), 17u);
  EXPECT_EQ(key.front(), 'h');
  EXPECT_EQ(key, display_key(long_host + ":3"));
  EXPECT_NE(key, display_key(long_host + ":4"));
}

// ---------------------------------------------------------------------------------------
// Two instances in one process

// A private runtime folder with a short path (socket paths are limited to 107 bytes).
class ShortTempFolder {
 public:
  ShortTempFolder() {
    // mkdtemp replaces the X's in place and creates the folder with mode 0700. A short base under
    // the temp folder keeps socket paths within the address limit.
    std::string pattern = (fs::temp_directory_path() / "vsi-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error{"mkdtemp failed"};
    path_ = pattern;
  }
  // Gives the owner full rights on the root again before removing, in case a test changed them.
  // Both calls take an error_code so the destructor never throws.
  ~ShortTempFolder() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A client that speaks the socket directly: sends `bytes`, then waits for the one-byte answer.
std::optional<char> send_raw(const fs::path& socket_path, const std::string& bytes,
                             std::chrono::milliseconds wait = 2000ms) {
  // The socket is not checked. If it could not be made, `connect` fails and the function returns
  // no answer.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed and at most 107 bytes are copied, so `sun_path` always ends with a zero
  // byte. A longer path would be cut short and miss the socket.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  std::optional<char> answer;
  // MSG_NOSIGNAL makes a peer that already closed give an error instead of a SIGPIPE that would
  // end the test process. A partial send counts as failure.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    ::shutdown(fd, SHUT_WR);
    pollfd readable{fd, POLLIN, 0};
    char byte = 0;
    // No answer results when `poll` times out, or when the peer closes or resets without sending a
    // byte.
    if (::poll(&readable, 1, static_cast<int>(wait.count())) > 0 && ::recv(fd, &byte, 1, 0) == 1) answer = byte;
  }
  ::close(fd);
  return answer;
}

class TwoInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    // `run_` is used as the runtime folder, and `runtime_folder_for` accepts only an existing
    // private folder of ours, so its mode is set to exactly 0700 here.
    fs::permissions(run_.path(), fs::perms::owner_all);
    // ":7.0" has display key "7", which appears in the socket and lock names below.
    env_.set("XDG_RUNTIME_DIR", run_.path().c_str()).set("DISPLAY", ":7.0");
  }
  UnixSingleInstanceOptions options(std::chrono::milliseconds timeout = 3000ms) const {
    // 256 bytes is the payload limit that the 257-byte frame in
    // `BadMessagesAreRefusedWithoutAnswerOrCallback` exceeds. `timeout` is how long a handing-over
    // launch waits for its acknowledgement.
    return {.app_id = "com.velno.test", .parent = run_.path(), .hand_over_timeout = timeout, .max_payload_bytes = 256};
  }
  // The shared folder: the app id with the effective uid, under the parent passed in `options`.
  fs::path folder() const { return run_.path() / ("com.velno.test-" + std::to_string(::geteuid())); }
  fs::path socket_path() const { return folder() / "com.velno.test-7-siw.sock"; }
  fs::path lock_path() const { return folder() / "com.velno.test-7-sim.lock"; }
  // The handler for first instances. It stores each launch together with the thread it ran on, so
  // tests can check that the callback ran where `first_loop_` was pumped.
  SecondInstanceHandler recorder() {
    return [this](Launch launch) {
      handler_threads_.push_back(std::this_thread::get_id());
      received_.push_back(std::move(launch));
    };
  }
  // Given to every launch expected to hand over; its handler running would mean that launch
  // wrongly became first.
  static SecondInstanceHandler never_called() {
    return [](const Launch&) { ADD_FAILURE() << "a launch that handed over was called back"; };
  }

  ShortTempFolder run_;
  testing::ScopedEnv env_;
  testing::FakeMainLoop first_loop_;
  testing::FakeMainLoop second_loop_;
  // Only `recorder` appends here. Tests take the size before a launch and wait for it to grow.
  std::vector<Launch> received_;
  std::vector<std::thread::id> handler_threads_;
};

TEST_F(TwoInstances, TheSecondLaunchIsHandedToTheFirstOnItsMainLoop) {
  // Declared before `first.start` so the callback can inspect the second launch's future.
  std::future<Result<Outcome>> outcome;
  std::optional<bool> second_was_waiting;
  UnixSingleInstance first{options(), first_loop_};
  auto record = recorder();
  // The callback checks whether the second launch's future is still pending, then records. That
  // shows the second is still blocked while the callback runs.
  ASSERT_EQ(first.start(Launch{"/home/ana", {"velno"}},
                        [&](Launch launch) {
                          // The acknowledgement comes only after the callback has run.
                          second_was_waiting = outcome.wait_for(0s) == std::future_status::timeout;
                          record(std::move(launch));
                        }),
            Outcome::first);
  EXPECT_TRUE(fs::is_socket(socket_path()));
  EXPECT_TRUE(fs::is_regular_file(lock_path()));

  const Launch second_launch{"/home/ana/Escritorio", {"/usr/bin/velno", "--minimized", "¿dos palabras?"}};
  UnixSingleInstance second{options(), second_loop_};
  // The second `start` blocks until acknowledged, so it runs on another thread. Run on this
  // thread, it would wait out its time-out, because nothing would pump `first_loop_`.
  outcome = std::async(std::launch::async, [&] { return second.start(second_launch, never_called()); });

  // `run_until` pumps `first_loop_` on this thread until a launch arrives or 5 s pass. The
  // callback therefore runs here, which the thread check below relies on.
  ASSERT_TRUE(first_loop_.run_until([&] { return !received_.empty(); }, 5s));
  ASSERT_EQ(outcome.get(), Outcome::handed_over);
  EXPECT_EQ(second_was_waiting, true);
  EXPECT_THAT(received_, ElementsAre(second_launch));
  EXPECT_THAT(handler_threads_, ElementsAre(std::this_thread::get_id()));
  // The handing-over side queued no work on its own loop.
  EXPECT_EQ(second_loop_.run_pending(), 0u);
}

// What another user does to our name in the shared folder: as root, a folder really owned by
// another uid; otherwise one of ours that is not private, which is refused the same way.
void make_as_another_user(const fs::path& dir) {
  // chmod follows mkdir because mkdir's mode is reduced by the umask. The folder must really be
  // 0755 for the "not private" refusal to apply when not running as root.
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  if (::geteuid() == 0) {
    // As root the folder is given to uid and gid 54321, so the check that must refuse it is the
    // ownership check.
    ASSERT_EQ(::chown(dir.c_str(), 54321, 54321), 0);
  }
}

TEST_F(TwoInstances, EveryLaunchMeetsInTheUsersOwnFolderWhateverTheSharedOneHoldsAndTheHomesLength) {
  enum class Shared { free, another_users, another_users_then_removed, made_by_another_user_later };
  struct Case {
    const char* name;
    Shared shared;
    // The loop below lengthens the own parent until its path is at least this long. At 180 bytes
    // the socket path inside the own folder is longer than a socket address can hold, yet launches
    // must still meet.
    std::size_t home_length;  // of the own folder's path, at least
  };
  const Case cases[] = {
      {"the shared name free", Shared::free, 0},
      {"the shared name another user's", Shared::another_users, 0},
      {"the shared name another user's, removed after the first launch", Shared::another_users_then_removed, 0},
      {"the shared name made by another user after the first launch", Shared::made_by_another_user_later, 0},
      {"a long home", Shared::free, 180},
      {"a long home, the shared name another user's", Shared::another_users, 180},
      {"a long home, the shared name another user's, then removed", Shared::another_users_then_removed, 180},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    // A fresh home for each case, removed when the iteration ends, so no case sees another's own
    // folder.
    const ShortTempFolder home;
    fs::path own_parent = home.path();
    while (own_parent.native().size() < c.home_length) own_parent /= "una-carpeta-con-nombre-largo";
    own_parent /= ".cache";
    fs::create_directories(own_parent);
    const fs::path own_folder = own_parent / ("com.velno.test-" + std::to_string(::geteuid()));
    auto with_own = options();
    // `own_parent` is a callable that returns the folder the own folder is made in, here
    // `<home>/.cache`.
    with_own.own_parent = [&own_parent] { return own_parent; };

    // These cases spoil the shared name before the first launch. The other two change it only
    // after the first has its claim.
    if (c.shared == Shared::another_users || c.shared == Shared::another_users_then_removed) {
      make_as_another_user(folder());
    }
    testing::LogCapture log;
    UnixSingleInstance first{with_own, first_loop_};
    const auto first_outcome = first.start(Launch{"/", {"velno"}}, recorder());
    ASSERT_TRUE(first_outcome.has_value()) << fmt_app_error(first_outcome.error());
    ASSERT_EQ(*first_outcome, Outcome::first);
    EXPECT_TRUE(fs::is_socket(own_folder / "com.velno.test-7-siw.sock"));
    EXPECT_TRUE(fs::is_regular_file(own_folder / "com.velno.test-7-sim.lock"));
    // Changed while the first holds its claim, so the second must still find the first through the
    // own folder and ignore the shared name.
    if (c.shared == Shared::another_users_then_removed) fs::remove_all(folder());
    if (c.shared == Shared::made_by_another_user_later) make_as_another_user(folder());

    UnixSingleInstance second{with_own, second_loop_};
    const std::size_t before = received_.size();
    // The case name is sent as the argument, so the received launch identifies the case.
    auto outcome = std::async(std::launch::async, [&] { return second.start(Launch{"/", {c.name}}, never_called()); });
    ASSERT_TRUE(first_loop_.run_until([&] { return received_.size() > before; }, 5s));
    EXPECT_EQ(outcome.get(), Outcome::handed_over);
    EXPECT_EQ(received_.back(), (Launch{"/", {c.name}}));
    // No WARN line means the own folder served both launches, with no fallback to the shared one.
    EXPECT_FALSE(logged(log, "WARN")) << "nothing fell back";
    EXPECT_FALSE(fs::exists(folder() / "com.velno.test-7-siw.sock")) << "nothing of the claim in the shared folder";
  }
  // Without a folder of its own (nor a runtime folder), a shared folder that is not ours is still
  // refused, never used.
  env_.set("XDG_RUNTIME_DIR", nullptr);
  fs::remove_all(folder());
  make_as_another_user(folder());
  UnixSingleInstance alone{options(), second_loop_};
  // `options()` has no `own_parent`, so after refusing the shared folder `start` has nowhere to
  // claim and returns an error.
  EXPECT_FALSE(alone.start(Launch{"/", {"velno"}}, never_called()));
}

TEST_F(TwoInstances, WhatTheOwnFolderCannotHoldGoesToTheSharedOneForEveryLaunch) {
  const ShortTempFolder home;
  const fs::path own_folder = home.path() / ("com.velno.test-" + std::to_string(::geteuid()));
  struct Case {
    const char* name;
    std::function<void()> spoil;
    const char* warning;
  };
  // The first case makes the own folder with a loose mode. The second makes it properly, then puts
  // a folder where the socket goes. Each must log its own warning and claim in the shared folder.
  const Case cases[] = {
      {"an own folder that is not private", [&] { ASSERT_EQ(::mkdir(own_folder.c_str(), 0755), 0); },
       "WARN velno_lib: single-instance folder of the user not usable; using the shared one reason="},
      {"an own folder that cannot hold the socket (its name taken by a folder)",
       [&] {
         // Makes the own folder private first, so the only fault left is the folder taking the
         // socket's name.
         ASSERT_TRUE(instance_dir_for(home.path(), "com.velno.test", ::geteuid()));
         fs::create_directory(own_folder / "com.velno.test-7-siw.sock");
       },
       "WARN velno_lib: the hand-over socket cannot be made beside the claim; using the shared folder reason="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(own_folder);
    fs::remove_all(folder());
    c.spoil();
    auto with_own = options();
    with_own.own_parent = [&home] { return home.path(); };
    testing::LogCapture log;
    UnixSingleInstance first{with_own, first_loop_};
    // Still first, now in the shared folder, as `socket_path()` under `run_` shows.
    ASSERT_EQ(first.start(Launch{"/", {"velno"}}, recorder()), Outcome::first);
    EXPECT_TRUE(fs::is_socket(socket_path()));
    const auto lines = log.lines();
    EXPECT_TRUE(
        std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(c.warning); }));

    UnixSingleInstance second{with_own, second_loop_};
    const std::size_t before = received_.size();
    // The second launch hits the same spoiled own folder, falls back the same way, and so finds
    // the first.
    auto outcome = std::async(std::launch::async, [&] { return second.start(Launch{"/", {c.name}}, never_called()); });
    ASSERT_TRUE(first_loop_.run_until([&] { return received_.size() > before; }, 5s));
    EXPECT_EQ(outcome.get(), Outcome::handed_over);
    EXPECT_EQ(received_.back(), (Launch{"/", {c.name}}));
  }
}

TEST_F(TwoInstances, AClaimTakenInTheSharedFolderMeetsTheLaunchesAfterTheOwnFolderIsMended) {
  const ShortTempFolder home;
  const fs::path cache = home.path() / ".cache";
  const fs::path own_folder = cache / ("com.velno.test-" + std::to_string(::geteuid()));
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::function<void()> mend;
  };
  // Each case breaks the own folder before the first launch and repairs it afterwards. The first
  // case repairs by putting a folder where the file was; the second by restoring mode 0700.
  const Case cases[] = {
      {"a cache folder that could not hold a folder (a file in its place)",
       [&] { testing::write_file(cache, "not a folder"); },
       [&] {
         fs::remove(cache);
         fs::create_directory(cache);
       }},
      {"an own folder that was not private",
       [&] {
         fs::create_directories(own_folder);
         ::chmod(own_folder.c_str(), 0755);
       },
       [&] { ::chmod(own_folder.c_str(), 0700); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache);
    fs::remove_all(folder());
    c.spoil();
    auto with_own = options();
    with_own.own_parent = [&cache] { return cache; };
    UnixSingleInstance first{with_own, first_loop_};
    ASSERT_EQ(first.start(Launch{"/", {"velno"}}, recorder()), Outcome::first);
    ASSERT_TRUE(fs::is_socket(socket_path())) << "the first claim went to the shared folder";
    c.mend();

    // Two launches after the repair are both handed to the first in the shared folder. Neither one
    // treats the repaired own folder as free and claims it.
    for (const char* later : {"the next launch", "and the one after it"}) {
      UnixSingleInstance second{with_own, second_loop_};
      const std::size_t before = received_.size();
      auto outcome = std::async(std::launch::async, [&] { return second.start(Launch{"/", {later}}, never_called()); });
      ASSERT_TRUE(first_loop_.run_until([&] { return received_.size() > before; }, 5s)) << later;
      EXPECT_EQ(outcome.get(), Outcome::handed_over);
      EXPECT_EQ(received_.back(), (Launch{"/", {later}}));
    }
    // The later launches handed over, so none of them left a listening socket in the own folder.
    EXPECT_FALSE(fs::exists(own_folder / "com.velno.test-7-siw.sock")) << "no second instance listens in its own";

    // Once the first ends, the next launch takes the own folder and is met there.
    first.release();
    UnixSingleInstance third{with_own, second_loop_};
    ASSERT_EQ(third.start(Launch{"/", {"velno"}}, never_called()), Outcome::first);
    EXPECT_TRUE(fs::is_socket(own_folder / "com.velno.test-7-siw.sock"));
  }
}

TEST_F(TwoInstances, AnotherUsersSharedNameHoldsNoClaimToBeHandedTo) {
  // A lock file of ours inside a folder that is not ours is never taken for a running Velno.
  const ShortTempFolder home;
  make_as_another_user(folder());
  // The file is created empty at the lock path in the shared folder, which is another user's or
  // not private. It is then locked for the whole test, as a running instance would.
  testing::write_file(lock_path(), "");
  const int held = ::open(lock_path().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto with_own = options();
  with_own.own_parent = [&home] { return home.path(); };
  testing::LogCapture log;
  UnixSingleInstance launch{with_own, first_loop_};
  // The launch becomes first through the own folder under `home` and logs no warning. A locked
  // file in a refused folder is not taken for a running instance.
  EXPECT_EQ(launch.start(Launch{"/", {"velno"}}, never_called()), Outcome::first);
  EXPECT_FALSE(logged(log, "WARN"));
  ::close(held);
}

TEST_F(TwoInstances, EachLaunchIsCalledBackOnce) {
  UnixSingleInstance first{options(), first_loop_};
  ASSERT_EQ(first.start(Launch{"/", {"velno"}}, recorder()), Outcome::first);
  // Each later launch is a new object on `second_loop_`. It hands over, and the handler must see
  // each launch exactly once, in order.
  for (const char* arg : {"uno", "dos"}) {
    UnixSingleInstance later{options(), second_loop_};
    auto outcome = std::async(std::launch::async, [&] { return later.start(Launch{"/", {arg}}, never_called()); });
    const std::size_t before = received_.size();
    ASSERT_TRUE(first_loop_.run_until([&] { return received_.size() > before; }, 5s));
    ASSERT_EQ(outcome.get(), Outcome::handed_over);
  }
  EXPECT_THAT(received_, ElementsAre(Launch{"/", {"uno"}}, Launch{"/", {"dos"}}));
}

TEST_F(TwoInstances, ASecondLaunchEndsEvenWhenTheFirstNeverAnswers) {
  testing::LogCapture log;
  UnixSingleInstance first{options(), first_loop_};
  ASSERT_EQ(first.start(Launch{"/", {"velno"}}, recorder()), Outcome::first);
  // first_loop_ never runs: the callback and its acknowledgement stay queued.
  UnixSingleInstance second{options(100ms), second_loop_};
  // After that time-out the launch still reports `handed_over` and logs a warning, since its
  // message was sent.
  EXPECT_EQ(second.start(Launch{"/", {"velno"}}, never_called()), Outcome::handed_over);
  EXPECT_TRUE(
      log.contains("WARN velno_lib: the running instance did not acknowledge the hand-over reason=\"timed out\""));
}

TEST_F(TwoInstances, AReleasedClaimCanBeTakenByAnotherAndReclaimedAfterIt) {
  UnixSingleInstance first{options(), first_loop_};
  ASSERT_EQ(first.start(Launch{"/", {"velno"}}, recorder()), Outcome::first);
  // Releasing removes the socket and frees the lock, so the replacement below finds nothing held.
  first.release();
  EXPECT_FALSE(fs::exists(socket_path())) << "nothing left for a later launch to find";
  {
    // What a restart's new run does: it finds the claim free.
    UnixSingleInstance replacement{options(), second_loop_};
    // The replacement is destroyed at the end of the block, which frees the claim again.
    EXPECT_EQ(replacement.start(Launch{"/", {"velno"}}, never_called()), Outcome::first);
  }
  // The replacement never came (or ended): the first takes the claim back, with its handler.
  ASSERT_EQ(first.reclaim(), Outcome::first);
  UnixSingleInstance later{options(), second_loop_};
  auto outcome = std::async(std::launch::async, [&] { return later.start(Launch{"/", {"again"}}, never_called()); });
  ASSERT_TRUE(first_loop_.run_until([&] { return !received_.empty(); }, 5s));
  EXPECT_EQ(outcome.get(), Outcome::handed_over);
  EXPECT_THAT(received_, ElementsAre(Launch{"/", {"again"}}));
}

TEST_F(TwoInstances, AStaleSocketOfADeadInstanceIsRecovered) {
  {
    // What a killed first instance leaves: the lock file, unlocked, and a socket file with
    // nobody listening.
    ASSERT_TRUE(instance_dir_for(run_.path(), "com.velno.test", ::geteuid()));
    testing::write_file(lock_path(), "");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof(address.sun_path) - 1);
    // Binding creates the socket file. Closing without listening or unlinking leaves a file that
    // refuses every connection. The lock file beside it is not locked.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(fs::is_socket(socket_path()));
  }
  UnixSingleInstance first{options(), first_loop_};
  // The free lock shows the claim is not held, so `start` gets past the stale socket file and
  // becomes first.
  ASSERT_EQ(first.start(Launch{"/", {"velno"}}, recorder()), Outcome::first);

  UnixSingleInstance second{options(), second_loop_};
  auto outcome = std::async(std::launch::async, [&] { return second.start(Launch{"/", {"b"}}, never_called()); });
  ASSERT_TRUE(first_loop_.run_until([&] { return !received_.empty(); }, 5s));
  EXPECT_EQ(outcome.get(), Outcome::handed_over);
}

TEST_F(TwoInstances, AClaimNobodyAnswersForIsToldAsSuch) {
  testing::LogCapture log;
  // The claim is held, but no socket serves it (or only a stale one).
  ASSERT_TRUE(instance_dir_for(run_.path(), "com.velno.test", ::geteuid()));
  // Holding the lock with no socket file means the claim is taken but nothing answers.
  const int lock = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  UnixSingleInstance second{options(200ms), second_loop_};
  // 200 ms is the hand-over time-out. The launch gives up and reports running beside the holder,
  // with the socket's missing file as the reason.
  EXPECT_EQ(second.start(Launch{"/", {"velno"}}, never_called()), Outcome::running_beside);
  EXPECT_TRUE(
      log.contains("WARN velno_lib: another instance holds the claim but does not answer "
                   "reason=\"No such file or directory\""));
  // Nothing is made in the runtime subfolder either while another holds the claim.
  EXPECT_FALSE(fs::exists(run_.path() / "com.velno.test")) << "nothing taken beside a held claim";
  ::close(lock);
}

TEST_F(TwoInstances, AnEndedInstanceLeavesTheClaimToTheNext) {
  {
    UnixSingleInstance first{options(), first_loop_};
    ASSERT_EQ(first.start(Launch{"/", {"velno"}}, recorder()), Outcome::first);
  }
  EXPECT_FALSE(fs::exists(socket_path()));
  UnixSingleInstance next{options(), second_loop_};
  EXPECT_EQ(next.start(Launch{"/", {"velno"}}, recorder()), Outcome::first);
}

TEST_F(TwoInstances, LaunchesWithAnotherOrNoRuntimeFolderAreHandedOverOnTheSameDisplay) {
  UnixSingleInstance first{options(), first_loop_};
  ASSERT_EQ(first.start(Launch{"/", {"velno"}}, recorder()), Outcome::first);
  const ShortTempFolder other_runtime;
  struct Case {
    const char* name;
    const char* xdg_runtime_dir;
    const char* display;
  };
  // Each case changes `XDG_RUNTIME_DIR` and spells display 7 another way. The own and runtime
  // folders are off in `options()`, so every launch reaches the shared folder under `run_` and
  // hands over.
  const Case cases[] = {
      {"another runtime folder", other_runtime.path().c_str(), ":7.0"},
      {"no runtime folder", nullptr, ":7"},
      {"an empty runtime folder, the display spelled otherwise", "", "unix:7.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A scoped environment per case, over the fixture's own settings.
    testing::ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", c.xdg_runtime_dir).set("DISPLAY", c.display);
    UnixSingleInstance later{options(), second_loop_};
    auto outcome = std::async(std::launch::async, [&] { return later.start(Launch{"/", {c.name}}, never_called()); });
    const std::size_t before = received_.size();
    ASSERT_TRUE(first_loop_.run_until([&] { return received_.size() > before; }, 5s));
    EXPECT_EQ(outcome.get(), Outcome::handed_over);
    EXPECT_EQ(received_.back(), (Launch{"/", {c.name}}));
  }
  // Nothing was made in the other runtime folder; each launch found the first under `run_`.
  EXPECT_TRUE(fs::is_empty(other_runtime.path())) << "nothing of the claim lives in a runtime folder";
}

TEST_F(TwoInstances, ALaunchOnAnotherDisplayIsFirstThere) {
  UnixSingleInstance first{options(), first_loop_};
  ASSERT_EQ(first.start(Launch{"/", {"velno"}}, recorder()), Outcome::first);
  testing::ScopedEnv env;
  env.set("DISPLAY", ":8");
  UnixSingleInstance other{options(), second_loop_};
  // Display ":8" has key "8", so its lock and socket have their own names and it is first on that
  // display.
  EXPECT_EQ(other.start(Launch{"/", {"velno"}}, never_called()), Outcome::first);
  EXPECT_TRUE(fs::is_socket(folder() / "com.velno.test-8-siw.sock"));
  // The ":7" instance's socket is still in place beside the new one.
  EXPECT_TRUE(fs::is_socket(socket_path()));
}

TEST_F(TwoInstances, BadMessagesAreRefusedWithoutAnswerOrCallback) {
  testing::LogCapture log;
  UnixSingleInstance first{options(), first_loop_};
  ASSERT_EQ(first.start(Launch{"/", {"velno"}}, recorder()), Outcome::first);
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<char> answer;
    const char* logged;
  };
  // 257 bytes exceeds the 256-byte limit from `options()`. "truncated" declares 10 bytes but sends
  // 3 before ending the stream. "header only in part" sends 2 of the 8 header bytes. Only the
  // unknown-tag frame gets the acknowledgement, and it logs nothing.
  const Case cases[] = {
      {"over the size limit", frame_with(hand_over::kTag, 257, std::string(257, 'a')), std::nullopt,
       "WARN velno_lib: hand-over refused reason=\"message too large\""},
      {"truncated", frame_with(hand_over::kTag, 10, "/w|"), std::nullopt,
       "WARN velno_lib: hand-over refused reason=\"truncated message\""},
      {"header only in part", std::string{"\x06\x06", 2}, std::nullopt,
       "WARN velno_lib: hand-over refused reason=\"truncated message\""},
      {"another tag: answered, nothing else", frame_with(7, 3, std::string{"/w\0", 3}), hand_over::kAck, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the log keeps each case's check to its own messages.
    log.clear();
    EXPECT_EQ(send_raw(socket_path(), c.bytes), c.answer);
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.contains(c.logged)) << ::testing::PrintToString(log.lines());
    }
  }
  // No refused or unknown frame queued work for the handler.
  EXPECT_EQ(first_loop_.run_pending(), 0u);
  EXPECT_TRUE(received_.empty());

  // The listener still serves a good launch afterwards.
  UnixSingleInstance second{options(), second_loop_};
  // A good launch after all these shows the listener is still serving.
  auto outcome = std::async(std::launch::async, [&] { return second.start(Launch{"/", {"ok"}}, never_called()); });
  ASSERT_TRUE(first_loop_.run_until([&] { return !received_.empty(); }, 5s));
  EXPECT_EQ(outcome.get(), Outcome::handed_over);
}

TEST_F(TwoInstances, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  testing::LogCapture log;
  UnixSingleInstance first{options(), first_loop_};
  ASSERT_EQ(first.start(Launch{"/", {"velno"}}, recorder()), Outcome::first);
  // Let the other user reach the socket at all, so that only the peer check stands.
  for (const fs::path& dir : {run_.path(), folder()})
    fs::permissions(dir, fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(socket_path(), fs::perms::all);

  const std::string frame = hand_over::encode(Launch{"/", {"intruder"}}).value();
  // Named before the fork: the folder's name comes from the user id, which the child changes.
  const std::string socket = socket_path().native();
  constexpr uid_t kOtherUid = 54321;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here: the parent has other threads.
    if (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address keeps `sun_path` ending with a zero byte after the copy, as long as the
    // path is shorter than the field.
    std::memcpy(address.sun_path, socket.c_str(), socket.size());
    // Exit codes 10 to 14 each mark the step that failed, so a nonzero status shows where. Exit 0
    // means the listener refused.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) ::_exit(11);
    // The listener may refuse before the frame is even sent: the send then meets a closed peer.
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0)
      ::_exit(errno == EPIPE || errno == ECONNRESET ? 0 : 12);
    pollfd readable{fd, POLLIN, 0};
    char byte = 0;
    if (::poll(&readable, 1, 2000) <= 0) ::_exit(13);  // no answer at all: not refused
    ::_exit(::recv(fd, &byte, 1, 0) == 1 ? 14 : 0);    // closed, or reset, without acknowledgement
  }
  int status = 0;
  // The child's exit status is the test's only report from that process.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(first_loop_.run_pending(), 0u);
  EXPECT_TRUE(received_.empty());
  // The refusal is logged with the peer's uid, as the listener saw it.
  EXPECT_TRUE(log.contains("WARN velno_lib: hand-over refused: the peer belongs to another user peer_uid=54321"));
}

// Waits, within a generous bound, until `done` holds; the listener thread does the work.
bool eventually(const std::function<bool()>& done) {
  // Polls every 10 ms for up to 20 s. It returns false on time-out, so the caller's assertion can
  // print the log.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_F(TwoInstances, TheClaimLivesInThePrivateRuntimeFolderWhereEmptyingTheCacheDoesNotReach) {
  const ShortTempFolder home;
  const fs::path cache = home.path() / ".cache";
  auto with_own = options();
  // Makes the cache folder on every call, so it exists again after the test removes it.
  with_own.own_parent = [&cache] {
    fs::create_directories(cache);
    return cache;
  };
  testing::LogCapture log;
  UnixSingleInstance first{with_own, first_loop_};
  ASSERT_EQ(first.start(Launch{"/", {"velno"}}, recorder()), Outcome::first);
  // The claim sits in a folder named by the app id alone, under the runtime folder, with mode
  // 0700.
  const fs::path runtime_folder = run_.path() / "com.velno.test";
  EXPECT_TRUE(fs::is_socket(runtime_folder / "com.velno.test-7-siw.sock"));
  EXPECT_TRUE(fs::is_regular_file(runtime_folder / "com.velno.test-7-sim.lock"));
  EXPECT_EQ(fs::symlink_status(runtime_folder).permissions(), fs::perms::owner_all);
  // A second socket in the own folder under the cache is expected as well.
  EXPECT_TRUE(fs::is_socket(cache / ("com.velno.test-" + std::to_string(::geteuid())) / "com.velno.test-7-siw.sock"))
      << "launches without the runtime folder meet in the cache folder";
  EXPECT_FALSE(logged(log, "WARN"));

  // A cleaner empties the cache; a launch right after it still meets the first.
  fs::remove_all(cache);
  UnixSingleInstance second{with_own, second_loop_};
  auto outcome = std::async(std::launch::async, [&] { return second.start(Launch{"/", {"after"}}, never_called()); });
  ASSERT_TRUE(first_loop_.run_until([&] { return !received_.empty(); }, 5s));
  EXPECT_EQ(outcome.get(), Outcome::handed_over);
  EXPECT_THAT(received_, ElementsAre(Launch{"/", {"after"}}));
}

TEST_F(TwoInstances, ARuntimeFolderNotOursAndPrivateHoldsNothingAndTheCacheFolderServes) {
  const ShortTempFolder home;
  const ShortTempFolder runtime;
  // Mode 0755 makes the runtime folder unusable. The claim must skip it entirely, leave it empty,
  // and go to the own folder under `home`.
  fs::permissions(runtime.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  env_.set("XDG_RUNTIME_DIR", runtime.path().c_str());
  auto with_own = options();
  with_own.own_parent = [&home] { return home.path(); };
  testing::LogCapture log;
  UnixSingleInstance first{with_own, first_loop_};
  ASSERT_EQ(first.start(Launch{"/", {"velno"}}, recorder()), Outcome::first);
  EXPECT_TRUE(fs::is_empty(runtime.path()));
  EXPECT_TRUE(
      log.contains("WARN velno_lib: the runtime folder is not private to this user; the single-instance "
                   "claim is not kept there reason=\"I/O error: " +
                   runtime.path().native() + " is not of mode 0700\""));
  EXPECT_TRUE(
      fs::is_socket(home.path() / ("com.velno.test-" + std::to_string(::geteuid())) / "com.velno.test-7-siw.sock"));

  UnixSingleInstance second{with_own, second_loop_};
  auto outcome = std::async(std::launch::async, [&] { return second.start(Launch{"/", {"b"}}, never_called()); });
  ASSERT_TRUE(first_loop_.run_until([&] { return !received_.empty(); }, 5s));
  EXPECT_EQ(outcome.get(), Outcome::handed_over);
}

TEST_F(TwoInstances, ARemovedOrReplacedClaimIsTakenAgainSoThatALaterLaunchMeetsIt) {
  // No runtime folder and no door: only the watch brings the claim back.
  env_.set("XDG_RUNTIME_DIR", nullptr);
  const ShortTempFolder home;
  const fs::path cache = home.path() / ".cache";
  const fs::path own_folder = cache / ("com.velno.test-" + std::to_string(::geteuid()));
  const fs::path socket = own_folder / "com.velno.test-7-siw.sock";
  const fs::path lock = own_folder / "com.velno.test-7-sim.lock";
  auto with_own = options();
  // As the real one does: the cache folder is made again when missing.
  with_own.own_parent = [&cache] {
    ::mkdir(cache.c_str(), 0700);
    return cache;
  };
  struct Case {
    const char* name;
    std::function<void()> clean;
  };
  std::error_code ignored;
  // Each case removes or replaces part of the claim while the first runs. The loop then waits for
  // the first to take it again before a later launch tries it.
  const Case cases[] = {
      // The running instance may take its claim again before the folder itself is gone, and the
      // cleaner then finds it not empty: as a cleaner would, go on.
      {"the claim's folder removed", [&] { (void)fs::remove_all(own_folder, ignored); }},
      {"the cache folder removed", [&] { (void)fs::remove_all(cache, ignored); }},
      {"the socket removed", [&] { fs::remove(socket); }},
      {"the lock removed", [&] { fs::remove(lock); }},
      {"the socket replaced by a dead one",
       [&] {
         // Renamed over it: at no moment is the name free.
         const fs::path dead = own_folder / "dead.sock";
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, dead.c_str(), sizeof(address.sun_path) - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
         ::close(fd);
         fs::rename(dead, socket);
       }},
  };
  testing::LogCapture log;
  UnixSingleInstance first{with_own, first_loop_};
  ASSERT_EQ(first.start(Launch{"/", {"velno"}}, recorder()), Outcome::first);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds at the start of every case, because the previous one ended with the claim taken again.
    ASSERT_TRUE(fs::is_socket(socket));
    log.clear();
    c.clean();
    // Waits for the INFO line and for both files to exist again. The log alone is not enough,
    // since later launches need the socket and lock in place.
    ASSERT_TRUE(eventually([&] {
      return logged(log, "INFO velno_lib: single-instance claim taken again socket=") && fs::is_socket(socket) &&
             fs::is_regular_file(lock);
    })) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(
        logged(log, "WARN velno_lib: the single-instance claim was removed from its folder; taking it again lock="));

    // A launch after each restoring must reach the first through the new socket.
    UnixSingleInstance later{with_own, second_loop_};
    const std::size_t received = received_.size();
    auto outcome = std::async(std::launch::async, [&] { return later.start(Launch{"/", {c.name}}, never_called()); });
    ASSERT_TRUE(first_loop_.run_until([&] { return received_.size() > received; }, 5s));
    EXPECT_EQ(outcome.get(), Outcome::handed_over);
    EXPECT_EQ(received_.back(), (Launch{"/", {c.name}}));
  }
  // Gone with the instance: nothing left for a later launch to find.
  first.release();
  EXPECT_FALSE(fs::exists(socket));
}

TEST_F(TwoInstances, WithNoFolderUsableLaterLaunchesStillMeetTheFirstAtItsDoor) {
  env_.set("XDG_RUNTIME_DIR", nullptr);
  const ShortTempFolder home;
  // An own folder with mode 0755 is refused. With the runtime folder unset and the shared name
  // another user's, no folder can hold the claim.
  ASSERT_EQ(::mkdir((home.path() / ("com.velno.test-" + std::to_string(::geteuid()))).c_str(), 0755), 0);
  make_as_another_user(folder());
  auto with_door = options();
  with_door.own_parent = [&home] { return home.path(); };
  // Setting `door_stem` gives the claim a door. Ending the stem with `run_`'s path gives each
  // fixture its own door name.
  with_door.door_stem = "velno-test" + run_.path().native();
  UnixSingleInstance first{with_door, first_loop_};
  ASSERT_EQ(first.start(Launch{"/", {"velno"}}, recorder()), Outcome::first);
  for (const char* later_launch : {"uno", "dos"}) {
    UnixSingleInstance later{with_door, second_loop_};
    const std::size_t received = received_.size();
    auto outcome = std::async(std::launch::async, [&] {
      return later.start(Launch{"/", {later_launch}}, never_called());
    });
    ASSERT_TRUE(first_loop_.run_until([&] { return received_.size() > received; }, 5s)) << later_launch;
    EXPECT_EQ(outcome.get(), Outcome::handed_over);
  }
  EXPECT_THAT(received_, ElementsAre(Launch{"/", {"uno"}}, Launch{"/", {"dos"}}));

  // Without a door nothing can hold the claim: the launch is told so instead of starting.
  first.release();
  auto without_door = with_door;
  // With the door stem cleared too, `start` fails with an error that says no place can hold the
  // claim.
  without_door.door_stem.clear();
  UnixSingleInstance alone{without_door, second_loop_};
  const auto outcome = alone.start(Launch{"/", {"velno"}}, never_called());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_THAT(fmt_app_error(outcome.error()), HasSubstr("no place can hold the single-instance claim: "));
}

TEST_F(TwoInstances, LaunchesAtTheSameTimeMakeOneFirst) {
  const ShortTempFolder home;
  auto with_all = options();
  // Own folder, runtime folder and door are all available, so each of the four concurrent launches
  // could try any of them.
  with_all.own_parent = [&home] { return home.path(); };
  with_all.door_stem = "velno-test" + run_.path().native();
  std::vector<std::unique_ptr<testing::FakeMainLoop>> loops;
  std::vector<std::unique_ptr<UnixSingleInstance>> launches;
  for (int i = 0; i < 4; ++i) {
    loops.push_back(std::make_unique<testing::FakeMainLoop>());
    launches.push_back(std::make_unique<UnixSingleInstance>(with_all, *loops.back()));
  }
  std::atomic<int> called{0};
  std::vector<std::future<Result<Outcome>>> outcomes;
  for (auto& launch : launches) {
    // Each launch captures the shared atomic counter. Only the one that becomes first ever runs
    // its handler, once per launch handed to it.
    outcomes.push_back(std::async(std::launch::async, [&] {
      return launch->start(Launch{"/", {"velno"}}, [&](const Launch&) { ++called; });
    }));
  }
  // The first runs its loop while the others wait for its answer.
  int firsts = 0;
  int handed = 0;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // Which launch becomes first is not known, so every loop is pumped while waiting. That lets
    // the first's callback and acknowledgement run, whichever launch it is.
    while (outcomes[i].wait_for(10ms) != std::future_status::ready) {
      for (auto& loop : loops) loop->run_pending();
    }
    const auto outcome = outcomes[i].get();
    ASSERT_TRUE(outcome.has_value()) << fmt_app_error(outcome.error());
    firsts += *outcome == Outcome::first ? 1 : 0;
    handed += *outcome == Outcome::handed_over ? 1 : 0;
  }
  EXPECT_EQ(firsts, 1);
  EXPECT_EQ(handed, 3);
  // Three callbacks, one for each launch that handed over.
  EXPECT_EQ(called.load(), 3);
}

// How another user holds the door's name: serving it, only bound, or listening with a full
// queue it never empties.
enum class Squat { listens, bound, full_queue };

// A child process of user 54321 holding `door`; it exits 1 when a launch sent it bytes.
// `ready` and `stop` are pipes: the child writes to the first and waits for the second to close.
pid_t squat(const std::string& door, Squat how, const int (&ready_pipe)[2], const int (&stop_pipe)[2]) {
  // The parent gets the child's pid back, or -1 if fork failed, and returns it at once.
  const pid_t child = ::fork();
  if (child != 0) return child;
  // Only system calls from here: the parent has other threads.
  ::close(ready_pipe[0]);
  ::close(stop_pipe[1]);
  const int ready = ready_pipe[1];
  const int stop = stop_pipe[0];
  // The gid is dropped before the uid; once the uid is changed, the gid could no longer be.
  if (::setgid(54321) != 0 || ::setuid(54321) != 0) ::_exit(10);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // `sun_path[0]` stays zero, which binds in the Linux abstract namespace. The name follows from
  // the second byte, and `length` counts exactly the name with no terminator.
  std::memcpy(address.sun_path + 1, door.data(), door.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + door.size());
  const auto* generic = reinterpret_cast<const sockaddr*>(&address);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::bind(listener, generic, length) != 0) ::_exit(11);
  // `bound` never listens, so connections are refused. `full_queue` listens with a backlog of 0.
  if (how != Squat::bound && ::listen(listener, how == Squat::full_queue ? 0 : 4) != 0) ::_exit(11);
  if (how == Squat::full_queue) {
    // Keeps opening non-blocking connections that are never closed or accepted, until one fails
    // because the queue is full.
    for (;;) {
      const int knock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (::connect(knock, generic, length) != 0) break;
    }
  }
  const char byte = 1;
  // Tells the parent the door is held, so the parent's launch does not start before the squatter
  // is in place.
  if (::write(ready, &byte, 1) != 1) ::_exit(12);
  if (how != Squat::listens) {
    char ignored = 0;
    (void)::read(stop, &ignored, 1);  // until the test closes its end
    ::_exit(0);
  }
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) ::_exit(13);
    // A closed stop pipe makes that descriptor ready, which ends a listening child with 0.
    if (fds[1].revents != 0) ::_exit(0);
    const int connection = ::accept(listener, nullptr, nullptr);
    pollfd readable{connection, POLLIN, 0};
    char got = 0;
    // Any byte received within 500 ms makes the child exit 1, which the test reports as the door
    // having been sent something.
    if (::poll(&readable, 1, 500) > 0 && ::recv(connection, &got, 1, 0) == 1) ::_exit(1);
    ::close(connection);
  }
}

TEST_F(TwoInstances, ADoorHeldByAnotherUserIsNeitherUsedNorSentAnythingNorKeepsTheLaunchFromStarting) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hold the door as another user";
  for (const auto how : {Squat::listens, Squat::bound, Squat::full_queue}) {
    SCOPED_TRACE(static_cast<int>(how));
    auto with_door = options();
    with_door.door_stem = "velno-test" + run_.path().native();
    // The door name the test expects the launch to use: the stem, then the uid, then the display
    // key "7".
    const std::string door = with_door.door_stem + "-" + std::to_string(::geteuid()) + "-7";
    int ready[2];
    int stop[2];
    // O_CLOEXEC keeps these pipe ends out of any program the library might run.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    const pid_t child = squat(door, how, ready, stop);
    ASSERT_GE(child, 0);
    ::close(ready[1]);
    ::close(stop[0]);
    char byte = 0;
    // Waits until the door is held before the first launch starts.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    {
      testing::LogCapture log;
      received_.clear();
      UnixSingleInstance first{with_door, first_loop_};
      EXPECT_EQ(first.start(Launch{"/", {"velno"}}, recorder()), Outcome::first);
      const auto lines = log.lines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("WARN velno_lib: another user holds the single-instance door; going on without it");
      })) << ::testing::PrintToString(lines);
      UnixSingleInstance second{with_door, second_loop_};
      auto outcome = std::async(std::launch::async, [&] { return second.start(Launch{"/", {"b"}}, never_called()); });
      // The launches still meet through the shared folder under `run_`, even though the door is
      // another user's.
      EXPECT_TRUE(first_loop_.run_until([&] { return !received_.empty(); }, 5s)) << "met through the folders";
      EXPECT_EQ(outcome.get(), Outcome::handed_over);
    }

    ::close(stop[1]);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // An exit status of 0 means the squatter received no byte from either launch.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's door got nothing of a launch";
  }
}

TEST_F(TwoInstances, AStoppedHolderIsToldWithoutWaitingForIt) {
  // Waits long enough that a launch which waited for the stopped holder would not end before
  // the test's own time-out.
  auto patient = options(600s);
  // Both waits are far longer than the test's own time-out, so ending in time shows the launch did
  // not wait on the stopped holder.
  patient.unanswered_wait = 600s;
  for (const bool with_socket : {true, false}) {
    SCOPED_TRACE(with_socket ? "its socket takes connections" : "a lock alone");
    // Makes the shared folder so the child can create the lock in it.
    ASSERT_TRUE(instance_dir_for(run_.path(), "com.velno.test", ::geteuid()));
    // The paths are built before the fork, so the child only makes system calls.
    const std::string lock_file = lock_path().native();
    const std::string socket_file = socket_path().native();
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Only system calls from here: the parent has other threads.
      const int lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT, 0600);
      if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) ::_exit(10);
      if (with_socket) {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_file.c_str(), sizeof(address.sun_path) - 1);
        ::unlink(socket_file.c_str());
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 4) != 0)
          ::_exit(11);
      }
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(12);
      ::raise(SIGSTOP);
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    int status = 0;
    // WUNTRACED returns once the child has stopped, so the launch below runs only while the holder
    // is stopped.
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));

    testing::LogCapture log;
    UnixSingleInstance later{patient, second_loop_};
    // The launch reports running beside the holder and logs the stopped holder's pid.
    EXPECT_EQ(later.start(Launch{"/", {"velno"}}, never_called()), Outcome::running_beside);
    EXPECT_TRUE(log.contains("WARN velno_lib: the running instance is stopped and cannot take this launch pid=" +
                             std::to_string(child)));

    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::unlink(socket_path().c_str());
  }
}

}  // namespace
}  // namespace velno::platform
