// The libsecret adapter for real: a private session bus with an unlocked gnome-keyring,
// started and stopped by this test (tests/e2e/keyring-env.sh).
#include "platform/linux/libsecret_credentials.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "keystore/keystore.hpp"

namespace velno::platform {
namespace {

namespace fs = std::filesystem;

// Wraps a word in single quotes for the shell, so paths with spaces stay one argument.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Starts the daemons once for the process: GLib keeps the first session-bus connection.
class KeyringEnvironment : public ::testing::Environment {
 public:
  // Results of the single SetUp. The fixture fails each test when start_failure is set, skips each
  // test with unavailable_reason when the keyring is unavailable, and runs the tests only when
  // available is true.
  static inline bool available = false;
  static inline std::string unavailable_reason;
  static inline std::string start_failure;

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velno-keyring-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      start_failure = "mkdtemp failed";
      return;
    }
    dir_ = pattern;
    // The script runs under a 60 s timeout, so a hung daemon start ends the setup instead of
    // hanging the run.
    const std::string up = "timeout 60 bash " + quoted(VELNO_KEYRING_ENV) + " up " + quoted(dir_.string());
    const int status = std::system(up.c_str());
    // A shell killed by a signal gives -1 here, which is reported as a start failure.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The script exits with 77 when the daemons are missing; this skips the tests rather than
    // failing them.
    if (code == 77) {
      unavailable_reason = "dbus-daemon or gnome-keyring-daemon is not installed";
      return;
    }
    if (code != 0) {
      start_failure = "keyring-env.sh up exited with " + std::to_string(code);
      return;
    }
    std::ifstream env{dir_ / "env"};
    // Each KEY=VALUE line from the script is exported. The line is split at its first '=', so a
    // value may itself contain '='. Lines without '=' are ignored.
    for (std::string line; std::getline(env, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    ::unsetenv("DISPLAY");
    available = true;
  }

  // Does nothing when mkdtemp failed. The exit status of "down" is ignored.
  void TearDown() override {
    if (dir_.empty()) return;
    const std::string down = "timeout 30 bash " + quoted(VELNO_KEYRING_ENV) + " down " + quoted(dir_.string());
    (void)std::system(down.c_str());
  }

 private:
  fs::path dir_;
};

// Registered during static initialisation. GoogleTest owns the object and runs its SetUp once,
// before the first test.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

class LibsecretCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(KeyringEnvironment::start_failure.empty()) << KeyringEnvironment::start_failure;
    if (!KeyringEnvironment::available) GTEST_SKIP() << KeyringEnvironment::unavailable_reason;
  }
  // Reads secret-tool's whole stdout in 256-byte pieces, so long secrets come back complete.
  // Returns "" when popen fails or when nothing is printed.
  static std::string secret_tool_lookup(const std::string& service, const std::string& account) {
    const std::string command =
        "timeout 20 secret-tool lookup service " + quoted(service) + " account " + quoted(account);
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
      ::pclose(pipe);
    }
    return out;
  }
  LibsecretCredentials store_;
  static constexpr CredentialKey kKey{"VelnoTest", "round_trip"};
};

TEST_F(LibsecretCredentialsTest, StoreReadReplaceDelete) {
  ASSERT_TRUE(store_.write(kKey, "rt_1"));
  auto first = store_.read(kKey);
  ASSERT_TRUE(first) << fmt_app_error(first.error());
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->view(), "rt_1");

  ASSERT_TRUE(store_.write(kKey, "rt_2"));
  // The write with the same key replaces "rt_1" instead of adding a second item.
  EXPECT_EQ(store_.read(kKey).value()->view(), "rt_2") << "the same attributes replace the item";

  EXPECT_EQ(store_.remove(kKey).value(), CredentialStore::Removal::deleted);
  EXPECT_EQ(store_.read(kKey).value(), std::nullopt);
  // A second remove reports not_found rather than an error.
  EXPECT_EQ(store_.remove(kKey).value(), CredentialStore::Removal::not_found);
}

TEST_F(LibsecretCredentialsTest, EntriesAreKeptApartByAccount) {
  const CredentialKey other{"VelnoTest", "other"};
  ASSERT_TRUE(store_.write(kKey, "one"));
  ASSERT_TRUE(store_.write(other, "two"));
  EXPECT_EQ(store_.read(kKey).value()->view(), "one");
  EXPECT_EQ(store_.read(other).value()->view(), "two");
  ASSERT_TRUE(store_.remove(kKey));
  EXPECT_EQ(store_.read(other).value()->view(), "two");
  ASSERT_TRUE(store_.remove(other));
}

TEST_F(LibsecretCredentialsTest, TheRefreshTokenEntryIsWhereOtherToolsFindIt) {
  // Multibyte UTF-8 and more than 1200 bytes check that the secret survives byte for byte, both
  // through the store and through secret-tool.
  const std::string token = "rt_ñ€🎤_" + std::string(1200, 'x');
  ASSERT_TRUE(keystore::keystore_save_refresh_token(store_, Secret{token}));
  // The keystore must store the token under service "Velno" and account "session_refresh_token",
  // since an outside tool finds it by exactly these attributes.
  EXPECT_EQ(secret_tool_lookup("Velno", "session_refresh_token"), token);
  auto read = keystore::keystore_read_refresh_token(store_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->view(), token);
  ASSERT_TRUE(keystore::keystore_delete_refresh_token(store_));
  EXPECT_EQ(keystore::keystore_read_refresh_token(store_), std::nullopt);
  EXPECT_EQ(secret_tool_lookup("Velno", "session_refresh_token"), "");
  // The delete is expected to succeed even when the entry is already gone.
  EXPECT_TRUE(keystore::keystore_delete_refresh_token(store_)) << "a missing entry counts as deleted";
}

}  // namespace
}  // namespace velno::platform
