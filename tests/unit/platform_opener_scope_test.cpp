#include "platform/opener_scope.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fakes/temp_folder.hpp"

namespace velno::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Reach = FolderScope::Reach;

TEST(OpenerScope, UrlsPassOnlyWithAnAllowedSchemeAndAWellFormedShape) {
  struct Case {
    const char* name;
    std::string url;
    const char* refusal;  // nullptr: allowed
  };
  const Case cases[] = {
      {"https with path and query", "https://example.com/ayuda?x=1#top", nullptr},
      {"http", "http://example.com", nullptr},
      {"scheme in capitals", "HTTPS://Example.com/", nullptr},
      {"mailto", "mailto:soporte@example.com?subject=Hola", nullptr},
      {"tel", "tel:+34600000000", nullptr},
      {"tel with a tab", "tel:+34\t600000000", "the URL holds a space or a control character"},
      {"mailto with a carriage return", "mailto:a@example.com\r\nBcc:b@example.com",
       "the URL holds a space or a control character"},
      {"javascript naming https", "javascript://https://example.com/%0aalert(1)",
       "the URL scheme \"javascript\" is not allowed"},
      {"file", "file:///etc/passwd", "the URL scheme \"file\" is not allowed"},
      {"javascript", "javascript:alert(1)", "the URL scheme \"javascript\" is not allowed"},
      {"smb share", "smb://host/share", "the URL scheme \"smb\" is not allowed"},
      {"custom handler scheme", "x-velno-exec:run", "the URL scheme \"x-velno-exec\" is not allowed"},
      {"no scheme, a path", "/usr/bin/xterm", "the URL has no scheme"},
      {"no scheme, an option", "--help", "the URL has no scheme"},
      {"empty", "", "the URL has no scheme"},
      {"scheme starting with a digit", "1http://example.com", "the URL has no scheme"},
      {"https without a host", "https://", "the URL names no host"},
      {"https without slashes", "https:example.com", "the URL names no host"},
      {"https with only a path", "https:///etc/passwd", "the URL names no host"},
      {"space", "https://example.com/a b", "the URL holds a space or a control character"},
      {"line feed", "https://example.com/\n--new-window", "the URL holds a space or a control character"},
      {"delete character", std::string{"https://example.com/\x7f"}, "the URL holds a space or a control character"},
  };
  const OpenerScope scope;  // http, https, mailto, tel
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_url(c.url, scope);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked.has_value()) << fmt_app_error(checked.error());
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind(), ErrorKind::config);
    EXPECT_EQ(fmt_app_error(checked.error()), std::string{"invalid configuration: opener: "} + c.refusal);
  }
}

TEST(OpenerScope, TheAllowedSchemesAreTheCallersData) {
  OpenerScope scope;
  scope.url_schemes = {"https", "tel"};
  EXPECT_TRUE(check_url("tel:+34600000000", scope).has_value());
  EXPECT_FALSE(check_url("http://example.com", scope).has_value());
}

TEST(OpenerScope, RefusalsNeverQuoteTheUrl) {
  const OpenerScope scope;
  for (const std::string url : {"https://example.com/?token=SECRET value", "ftp://user:SECRET@host/"}) {
    SCOPED_TRACE(url);
    const auto checked = check_url(url, scope);
    ASSERT_FALSE(checked.has_value());
    EXPECT_THAT(fmt_app_error(checked.error()), Not(HasSubstr("SECRET")));
  }
}

TEST(OpenerScope, FolderMatchesARootOrWhatLiesBelowAReachingRootByWholeComponents) {
  // An absolute path starts at a drive on Windows.
#ifdef _WIN32
  const std::string drive = "C:";
#else
  const std::string drive;
#endif
  const FolderScope scope[] = {{drive + "/data/Velno", Reach::with_descendants},
                               {drive + "/data/Velno-Dev", Reach::folder_only}};
  struct Case {
    const char* name;
    const char* folder;
    bool inside;
  };
  const Case cases[] = {
      {"the root", "/data/Velno", true},
      {"the root with a trailing slash", "/data/Velno/", true},
      {"below the root", "/data/Velno/users/abc", true},
      {"a sibling sharing the root's prefix", "/data/Velno-Devil", false},
      {"a sibling extending the root's name", "/data/Velnox/users", false},
      {"a folder-only root", "/data/Velno-Dev", true},
      {"below a folder-only root", "/data/Velno-Dev/logs", false},
      {"the parent", "/data", false},
      {"the file-system root", "/", false},
      {"an unresolved .. escape", "/data/Velno/../../etc", false},
      {"an unresolved .. that stays inside", "/data/Velno/users/..", false},
      {"an unresolved . component", "/data/Velno/./users", false},
      {"a relative path", "data/Velno", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = c.folder[0] == '/' ? drive + c.folder : c.folder;
    EXPECT_EQ(folder_in_scope(folder, scope), c.inside);
  }
}

// A scope over real folders: symlinks and ".." are resolved before the check.
class OpenerFolderScope : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_data() / "users" / "u1");
    fs::create_directories(base() / "appdata" / "Velno-Devil");
    fs::create_directories(base() / "appdata" / "Velno-Dev" / "logs");
    fs::create_directories(base() / "outside");
    if (testing::kSymlinks) {
      fs::create_directory_symlink(base() / "outside", app_data() / "escape");
      fs::create_directory_symlink(app_data() / "users", base() / "link-in");
    }
    testing::write_file(app_data() / "settings.json", "{}");
    scope_.folders = {{app_data(), Reach::with_descendants},
                      {base() / "appdata" / "Velno-Dev", Reach::with_descendants}};
  }
  fs::path base() const { return fs::canonical(temp_.path()); }
  fs::path app_data() const { return temp_.path() / "appdata" / "Velno"; }

  testing::TempFolder temp_;
  OpenerScope scope_;
};

TEST_F(OpenerFolderScope, ResolvesTheFolderBeforeCheckingIt) {
  struct Case {
    const char* name;
    fs::path folder;
    std::optional<fs::path> resolved;  // nullopt: refused
    ErrorKind refusal = ErrorKind::config;
  };
  std::vector<Case> cases = {
      {"the application-data folder", app_data(), base() / "appdata" / "Velno"},
      {"an account folder", app_data() / "users" / "u1", base() / "appdata" / "Velno" / "users" / "u1"},
      {"a .. escape to an existing folder", app_data() / ".." / ".." / "outside", std::nullopt},
      {"a .. that stays inside", app_data() / "users" / "..", base() / "appdata" / "Velno"},
      {"a sibling sharing the prefix", base() / "appdata" / "Velno-Devil", std::nullopt},
      {"the development folder", base() / "appdata" / "Velno-Dev", base() / "appdata" / "Velno-Dev"},
      {"below the development folder", base() / "appdata" / "Velno-Dev" / "logs",
       base() / "appdata" / "Velno-Dev" / "logs"},
      {"the parent of both", base() / "appdata", std::nullopt},
      {"a file inside the scope", app_data() / "settings.json", std::nullopt},
      {"a missing folder", app_data() / "missing", std::nullopt, ErrorKind::io},
      {"a relative path", "appdata/Velno", std::nullopt},
  };
  if (testing::kSymlinks) {
    cases.push_back({"a symlink inside pointing out", app_data() / "escape", std::nullopt});
    cases.push_back({"a symlink outside pointing in", base() / "link-in", base() / "appdata" / "Velno" / "users"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto resolved = resolve_folder_in_scope(c.folder, scope_);
    if (c.resolved) {
      ASSERT_TRUE(resolved.has_value()) << fmt_app_error(resolved.error());
      EXPECT_EQ(*resolved, *c.resolved);
    } else {
      ASSERT_FALSE(resolved.has_value()) << *resolved;
      EXPECT_EQ(resolved.error().kind(), c.refusal) << fmt_app_error(resolved.error());
    }
  }
}

TEST_F(OpenerFolderScope, ARootBehindASymlinkAdmitsItsRealFolder) {
  VELNO_SKIP_WITHOUT_SYMLINKS();
  fs::create_directory_symlink(base() / "appdata", base() / "alias");
  OpenerScope scope;
  scope.folders = {{base() / "alias" / "Velno", Reach::with_descendants}};
  const auto resolved = resolve_folder_in_scope(app_data() / "users", scope);
  ASSERT_TRUE(resolved.has_value()) << fmt_app_error(resolved.error());
  EXPECT_EQ(*resolved, base() / "appdata" / "Velno" / "users");
}

}  // namespace
}  // namespace velno::platform
