// The libnotify notifier against a fake org.freedesktop.Notifications server on a private
// session bus (session-bus-env.sh provides the bus; each test starts the server it needs).
// VELNO_FAKE_NOTIFICATION_SERVER names the server's binary.
#include "platform/linux/libnotify_notifier.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app.hpp"
#include "commands.hpp"
#include "common/json.hpp"
#include "fakes/app_fixture.hpp"
#include "fakes/log_capture.hpp"

namespace velno {
namespace {

namespace fs = std::filesystem;

// One run of the fake server; stopped (SIGTERM, then waited for) when destroyed.
class FakeNotificationServer {
 public:
  // The constructor starts the server with `args` after the binary's path and reads its stdout
  // through a pipe. It returns only after reading exactly "ready\n". Otherwise it stops the child
  // and throws, so a constructed object always stands for a server that announced it was ready.
  explicit FakeNotificationServer(std::vector<std::string> args) {
    const char* binary = std::getenv("VELNO_FAKE_NOTIFICATION_SERVER");
    if (binary == nullptr) throw std::runtime_error("VELNO_FAKE_NOTIFICATION_SERVER is not set");
    // Built before the fork: the child of a threaded process may only make async-signal-safe calls.
    std::vector<char*> argv{const_cast<char*>(binary)};
    // The pointers point into `args`, which lives until the constructor returns and so past the
    // exec; execv needs the list to end with nullptr.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // In the child, stdout becomes the pipe's write end. If execv fails, the child exits with 127,
    // the parent reads end-of-file, and "ready" never comes.
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execv(binary, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The server prints "ready" once it owns the name; bounded so that a broken server fails
    // the test instead of hanging it.
    pollfd fd{out[0], POLLIN, 0};
    // The loop reads one byte at a time and stops on "ready\n", a 10 s poll timeout, or
    // end-of-file. Output that starts differently never matches, so the loop runs until
    // end-of-file or the timeout.
    std::string got;
    char c = 0;
    while (got != "ready\n" && ::poll(&fd, 1, 10'000) == 1 && ::read(out[0], &c, 1) == 1) got.push_back(c);
    ::close(out[0]);
    // stop() kills and reaps the child before the throw, since the destructor of a half-built
    // object never runs.
    if (got != "ready\n") {
      stop();
      throw std::runtime_error("the fake notification server did not get ready");
    }
  }
  ~FakeNotificationServer() { stop(); }
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

 private:
  // stop() waits for the server to exit, however long that takes. Resetting pid_ makes a second
  // call, such as the destructor's after a failed start, do nothing.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Stays at or below 0 when no child runs, including after a failed fork.
  pid_t pid_ = -1;
};

// One notification as the fake server writes it, one JSON object per line. The defaulted == makes
// EXPECT_EQ on vectors compare order and every field.
struct Record {
  std::string app_name;
  std::string summary;
  std::string body;
  friend bool operator==(const Record&, const Record&) = default;
};

// A missing file yields an empty vector, because getline fails at once. A line that is not JSON
// throws. Each line must carry all three keys.
std::vector<Record> read_records(const fs::path& path) {
  std::vector<Record> records;
  std::ifstream in{path, std::ios::binary};
  for (std::string line; std::getline(in, line);) {
    auto value = json::parse(line);
    if (!value) throw std::runtime_error("record is not JSON: " + line);
    records.push_back(
        Record{value->find("app_name")->text(), value->find("summary")->text(), value->find("body")->text()});
  }
  return records;
}

class NotifierE2e : public ::testing::Test {
 protected:
  // The record path is the scratch directory plus the test's name and ".jsonl". Removing it first
  // keeps records of earlier runs out and lets a test check that nothing was written.
  void SetUp() override {
    const char* scratch = std::getenv("SESSION_BUS_ENV_DIR");
    if (scratch == nullptr) GTEST_SKIP() << "run through session-bus-env.sh";
    record_ =
        fs::path{scratch} / (std::string{::testing::UnitTest::GetInstance()->current_test_info()->name()} + ".jsonl");
    fs::remove(record_);
  }

  // Declared before app_ so it is built first; app_ is initialised with a reference to it.
  platform::LibnotifyNotifier notifier_{"Velno"};
  testing::AppFixture f_;
  AppHandle app_{f_.state,     f_.runtime, f_.main_loop, f_.windows,     f_.events,   f_.shortcuts,
                 f_.autostart, notifier_,  f_.popup,     f_.credentials, f_.injector, f_.app.make_client};
  fs::path record_;
};

TEST_F(NotifierE2e, NotificationsArriveTitledVelnoWithTheirBodiesUnchanged) {
  FakeNotificationServer server{{record_.string()}};
  const std::vector<std::string> bodies{
      "Se alcanzó el límite de grabación. Deteniendo y transcribiendo; pulsa el atajo para seguir dictando.",
      "Error interno al pegar el texto.",
      "No se pudo acceder al portapapeles para pegar el texto.",
      "Texto copiado al portapapeles. Pégalo con Ctrl+V (la ventana activa no aceptó el pegado automático).",
      "<b>a & b</b> \"comillas\" 🎤\nsegunda línea",
  };
  testing::LogCapture log;
  for (const std::string& body : bodies) commands::show_notification(app_, body);
  // GoogleTest evaluates the streamed message only when the check fails, so front() runs only on a
  // non-empty list.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();

  std::vector<Record> want;
  // The app name and the summary both come out as "Velno", whatever the body is.
  for (const std::string& body : bodies) want.push_back(Record{"Velno", "Velno", body});
  EXPECT_EQ(read_records(record_), want);
}

TEST_F(NotifierE2e, ARefusingServiceIsOnlyLogged) {
  // The "--refuse" option and its message make the fake answer every call with an error. The error
  // name is the one expected in the WARN line below.
  FakeNotificationServer server{{record_.string(), "--refuse", "notifications are switched off"}};
  testing::LogCapture log;
  commands::show_notification(app_, "Error interno al pegar el texto.");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "WARN velno_lib::commands: failed to show notification "
                             "error=GDBus.Error:org.freedesktop.Notifications.Error.Refused: notifications are "
                             "switched off"}));
  EXPECT_FALSE(fs::exists(record_));
}

// No server is started here, so nothing owns the notification name on the private bus.
TEST_F(NotifierE2e, NoServiceOnTheBusIsOnlyLogged) {
  testing::LogCapture log;
  commands::show_notification(app_, "Error interno al pegar el texto.");
  ASSERT_EQ(log.lines().size(), 1U);
  // rfind with position 0 checks for a prefix. Only the prefix and the service name are checked,
  // not the whole error text.
  EXPECT_EQ(log.lines()[0].rfind("WARN velno_lib::commands: failed to show notification error=", 0), 0U)
      << log.lines()[0];
  EXPECT_NE(log.lines()[0].find("org.freedesktop.Notifications"), std::string::npos) << log.lines()[0];
}

}  // namespace
}  // namespace velno
