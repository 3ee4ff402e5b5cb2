#include "platform/linux/gio_opener.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/log_capture.hpp"
#include "fakes/scoped_env.hpp"
#include "fakes/temp_folder.hpp"

namespace velno::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Stands in for the desktop: records each URI it is asked to launch and answers `result`.
struct RecordingLauncher {
  std::vector<std::string> uris;
  Result<void> result;
  UriLauncher launcher() {
    return [this](const std::string& uri) {
      uris.push_back(uri);
      return result;
    };
  }
};

class GioOpenerTest : public ::testing::Test {
 protected:
  fs::path app_data() const { return fs::canonical(temp_.path()) / "Velno"; }
  OpenerScope scope() const {
    OpenerScope scope;
    scope.folders = {{app_data(), FolderScope::Reach::with_descendants}};
    return scope;
  }

  testing::TempFolder temp_;
};

TEST_F(GioOpenerTest, RefusedRequestsNeverReachTheLauncher) {
  fs::create_directories(temp_.path() / "outside");
  fs::create_directories(app_data());
  RecordingLauncher desktop;
  GioOpener opener{scope(), desktop.launcher()};
  testing::LogCapture log;

  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "https://a b"}) {
    SCOPED_TRACE(url);
    const auto opened = opener.open_url(url);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), ErrorKind::config);
  }
  const auto outside = opener.open_folder(temp_.path() / "outside");
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(fmt_app_error(outside.error()), "invalid configuration: opener: the folder is outside the opener scope");

  EXPECT_THAT(desktop.uris, IsEmpty());
  EXPECT_TRUE(log.contains(
      "WARN velno_lib: open URL refused error=invalid configuration: opener: the URL scheme \"file\" is not allowed"));
  EXPECT_TRUE(log.contains(
      "WARN velno_lib: open folder refused error=invalid configuration: opener: the folder is outside the opener "
      "scope"));
}

TEST_F(GioOpenerTest, AllowedRequestsReachTheLauncherAsUris) {
  const fs::path notes = app_data() / "Mis notas ñ";
  fs::create_directories(notes);
  RecordingLauncher desktop;
  GioOpener opener{scope(), desktop.launcher()};

  ASSERT_TRUE(opener.open_url("https://example.com/ayuda?q=1").has_value());
  ASSERT_TRUE(opener.open_url("mailto:soporte@example.com").has_value());
  // A path with ".." is resolved first; the folder goes out as a file URI, escaped by GLib.
  ASSERT_TRUE(opener.open_folder(notes / ".." / "Mis notas ñ").has_value());

  EXPECT_THAT(desktop.uris, ElementsAre("https://example.com/ayuda?q=1", "mailto:soporte@example.com",
                                        "file://" + app_data().native() + "/Mis%20notas%20%C3%B1"));
}

TEST_F(GioOpenerTest, ALaunchFailureIsAnswered) {
  fs::create_directories(app_data());
  RecordingLauncher desktop{.uris = {}, .result = fail(AppError::io_text("open in the default handler: boom"))};
  GioOpener opener{scope(), desktop.launcher()};
  const auto opened = opener.open_folder(app_data());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(fmt_app_error(opened.error()), "I/O error: open in the default handler: boom");
}

// The real GIO path without a desktop: no application is registered for folders, so GIO
// answers an error and starts nothing.
TEST_F(GioOpenerTest, GioReportsAFolderWithoutAHandler) {
  fs::create_directories(app_data());
  const fs::path empty = temp_.path() / "no-desktop";
  fs::create_directories(empty);
  testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", empty.c_str())
      .set("XDG_DATA_DIRS", empty.c_str())
      .set("XDG_CONFIG_HOME", empty.c_str())
      .set("XDG_CONFIG_DIRS", empty.c_str())
      .set("GIO_USE_VFS", "local")
      .set("GTK_USE_PORTAL", nullptr);

  GioOpener opener{scope()};
  const auto opened = opener.open_folder(app_data());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), ErrorKind::io);
  EXPECT_THAT(fmt_app_error(opened.error()), StartsWith("I/O error: open in the default handler: "));
}

}  // namespace
}  // namespace velno::platform
