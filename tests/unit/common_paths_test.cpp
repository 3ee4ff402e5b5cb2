/*
 * Tests how folder paths are resolved from a fake known-folders source rooted in a per-test
 * temporary folder, and the error text each resolver gives when a folder or the active account is
 * missing. The same file also covers the account-id sanitizer, owner-only folder creation and the
 * XDG environment reader. SetUp installs the fake and clears the active account. TearDown puts
 * back the real XDG source and clears the account again, so this global state does not leak into
 * later tests. Several tests change folders_ after it was installed and expect the next resolution
 * to see that change.
 */
#include "common/paths.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fakes/fake_known_folders.hpp"
#include "fakes/scoped_env.hpp"
#include "fakes/temp_folder.hpp"
#include "platform/linux/xdg_known_folders.hpp"

namespace velno {
namespace {

namespace fs = std::filesystem;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Using both the process id and the test name keeps parallel runs and separate tests out of
    // each other's folders; for example, pid 4242 in UnresolvableRoamingFolder gives a name ending
    // in "-4242-UnresolvableRoamingFolder".
    root_ = fs::temp_directory_path() / ("velno-paths-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left behind by an earlier run that had the same pid and test name.
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Only root_ exists on disk; "roaming" and "home" are just paths, which lets the first test
    // check that resolving a folder does not create it.
    folders_.roaming = root_ / "roaming";
    folders_.profile = root_ / "home";
    install_known_folders(folders_);
    // With no account set, user_storage_dir fails until a test calls set_active_account.
    set_active_account(std::nullopt);
  }
  void TearDown() override {
    // Reinstalls the real source so code running after this test does not resolve paths under the
    // root that is about to be deleted.
    install_known_folders(xdg_);
    set_active_account(std::nullopt);
    fs::remove_all(root_);
  }

  fs::path root_;
  testing::FakeKnownFolders folders_;
  platform::XdgKnownFolders xdg_;
};

TEST_F(PathsTest, FoldersHangOffTheRoamingFolder) {
  EXPECT_EQ(app_data_dir().value(), root_ / "roaming" / "Velno");
  EXPECT_EQ(settings_dir().value(), root_ / "roaming" / "Velno" / "config");
  EXPECT_EQ(logs_dir().value(), root_ / "roaming" / "Velno" / "logs");
  set_active_account("u_1");
  EXPECT_EQ(user_storage_dir().value(), root_ / "roaming" / "Velno" / "users" / "u_1");
  EXPECT_FALSE(fs::exists(root_ / "roaming")) << "resolving a folder must not create it";
}

TEST_F(PathsTest, UnresolvableRoamingFolder) {
  folders_.roaming.reset();
  set_active_account("u_1");
  // An account is set first so that user_storage_dir gets past its account check and reaches the
  // folder lookup; all three resolvers then report the same missing-folder message.
  for (const auto& result : {app_data_dir(), settings_dir(), user_storage_dir()}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(fmt_app_error(result.error()), "invalid configuration: no %APPDATA% data_dir available");
  }
  // The log folder alone falls back to the profile folder.
  EXPECT_EQ(logs_dir().value(), root_ / "home" / "Velno" / "logs");
  // Once the profile folder is gone too, the log fallback fails as well, with a message of its
  // own.
  folders_.profile.reset();
  EXPECT_EQ(fmt_app_error(logs_dir().error()), "invalid configuration: unable to resolve %APPDATA% or home directory");
}

TEST_F(PathsTest, NoActiveAccountIsAConfigErrorEvenWithFolders) {
  const std::string want = "invalid configuration: no active account for user-scoped local storage";
  EXPECT_EQ(fmt_app_error(user_storage_dir().error()), want);
  // An empty id would land the account's files directly in "users".
  set_active_account("");
  EXPECT_EQ(fmt_app_error(user_storage_dir().error()), want);
  // A one-character id is already enough for resolution to succeed.
  set_active_account("a");
  EXPECT_TRUE(user_storage_dir());
  // Clearing the account after a success shows that the account is read again on every call.
  set_active_account(std::nullopt);
  EXPECT_EQ(fmt_app_error(user_storage_dir().error()), want);
}

TEST_F(PathsTest, NoActiveAccountWinsOverAnUnresolvableFolder) {
  // Both causes fail here, and the account error is the one reported, so the account check runs
  // before the folder lookup.
  folders_.roaming.reset();
  EXPECT_EQ(fmt_app_error(user_storage_dir().error()),
            "invalid configuration: no active account for user-scoped local storage");
}

TEST(AccountId, SanitizingReplacesEachCodePointOnce) {
  struct Case {
    const char* name;
    std::string id;
    std::string want;
  };
  // Replacement works per code point, not per byte: "é" is two bytes but becomes one "_", and so
  // does a malformed byte; ".", "@" and "/" become "_", so "../../etc" gives six underscores
  // followed by "etc".
  const Case cases[] = {
      {"accents are one code point each", "José.Pérez", "Jos__P_rez"},
      {"plain id unchanged", "u-1234-ABCD-abcd", "u-1234-ABCD-abcd"},
      {"underscore maps to itself", "a_b", "a_b"},
      {"e-mail", "ana@x.es", "ana_x_es"},
      {"path separators", "../../etc", "______etc"},
      {"four-byte emoji", "a😀b", "a_b"},
      {"malformed byte",
       "a\xff"
       "b",
       "a_b"},
      {"ñ", "ñ", "_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_account_id(c.id), c.want);
  }
}

TEST_F(PathsTest, CreatePrivateDirsMakesOwnerOnlyFolders) {
  const fs::path target = root_ / "roaming" / "Velno" / "logs";
  ASSERT_TRUE(create_private_dirs(target));
  // Checks every level that was created, including the intermediate folders, and not just the
  // target.
  for (const fs::path& dir : {root_ / "roaming", root_ / "roaming" / "Velno", target}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    if (testing::kPosixFileModes) {
      // Masking with 0777 keeps only the permission bits; 0700 means read, write and search for
      // the owner and nothing for group or others.
      EXPECT_EQ(st.st_mode & 0777, 0700U) << dir;
    }
  }
  // A second call on folders that already exist must succeed, not fail.
  EXPECT_TRUE(create_private_dirs(target)) << "an existing folder is fine";

  std::ofstream{root_ / "file"} << "x";
  // A regular file in the middle of the path makes creation fail with an io error.
  auto under_file = create_private_dirs(root_ / "file" / "sub");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().kind(), ErrorKind::io);
}

TEST(XdgKnownFolders, ReadsTheEnvironment) {
#ifdef _WIN32
  GTEST_SKIP() << "the XDG rules and their POSIX paths are Linux's; Windows asks the shell for its folders";
#endif
  struct Case {
    const char* name;
    const char* data_home;
    const char* home;
    std::optional<fs::path> roaming;
    std::optional<fs::path> profile;
  };
  // XDG_DATA_HOME counts only when it is absolute and not empty; otherwise the data folder is
  // ".local/share" under HOME, and only when HOME is absolute. A relative HOME therefore gives
  // neither folder.
  const Case cases[] = {
      {"XDG_DATA_HOME wins", "/data", "/home/ana", fs::path{"/data"}, fs::path{"/home/ana"}},
      {"default under HOME", nullptr, "/home/ana", fs::path{"/home/ana/.local/share"}, fs::path{"/home/ana"}},
      {"relative XDG_DATA_HOME is ignored", "data", "/home/ana", fs::path{"/home/ana/.local/share"},
       fs::path{"/home/ana"}},
      {"empty XDG_DATA_HOME is ignored", "", "/home/ana", fs::path{"/home/ana/.local/share"}, fs::path{"/home/ana"}},
      {"nothing set", nullptr, nullptr, std::nullopt, std::nullopt},
      {"relative HOME", nullptr, "home", std::nullopt, std::nullopt},
      {"only XDG_DATA_HOME", "/data", nullptr, fs::path{"/data"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets the two variables on a fresh ScopedEnv; a nullptr field is the case where the
    // variable is not set.
    testing::ScopedEnv env;
    env.set("XDG_DATA_HOME", c.data_home).set("HOME", c.home);
    // The reader is built after the environment has been set for this case.
    platform::XdgKnownFolders folders;
    EXPECT_EQ(folders.roaming_app_data(), c.roaming);
    EXPECT_EQ(folders.user_profile(), c.profile);
  }
}

}  // namespace
}  // namespace velno
