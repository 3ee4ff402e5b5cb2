// The desktop host commands: each acts on the calling window only, the resize directions, the
// platform name, the opener behind its scope and the clipboard write, all through the table.
#include "host/host_services.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "app_context.hpp"
#include "fakes/fake_clipboard.hpp"
#include "fakes/fake_host_windows.hpp"
#include "fakes/fake_sleeper.hpp"
#include "fakes/recording_responder.hpp"
#include "fakes/temp_folder.hpp"
#include "platform/host_windows.hpp"
#include "platform/opener.hpp"
#include "platform/opener_scope.hpp"

namespace velno::host {
namespace {

using testing::RecordingResponder;
using Answer = RecordingResponder::Answer;
namespace fs = std::filesystem;

std::string json_quoted(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

const AppContext& context() {
  static const assets::AssetTable empty{};
  static const AppContext built = build_app_context(empty);
  return built;
}

// The opener's real checks in front of a launcher that records what reached the desktop.
class ScopedFakeOpener final : public platform::Opener {
 public:
  explicit ScopedFakeOpener(platform::OpenerScope scope) : scope_{std::move(scope)} {}
  Result<void> open_url(std::string_view url) override {
    if (auto ok = platform::check_url(url, scope_); !ok) return ok;
    launched.emplace_back(url);
    return {};
  }
  Result<void> open_folder(const fs::path& folder) override {
    auto resolved = platform::resolve_folder_in_scope(folder, scope_);
    if (!resolved) return fail(resolved.error());
    launched.push_back(resolved->string());
    return {};
  }
  std::vector<std::string> launched;

 private:
  platform::OpenerScope scope_;
};

TEST(ResizeDirection, TheEightNamesAndNothingElse) {
  using platform::ResizeDirection;
  struct Case {
    const char* name;
    std::optional<ResizeDirection> want;
  };
  const Case cases[] = {
      {"North", ResizeDirection::north},
      {"South", ResizeDirection::south},
      {"East", ResizeDirection::east},
      {"West", ResizeDirection::west},
      {"NorthEast", ResizeDirection::north_east},
      {"NorthWest", ResizeDirection::north_west},
      {"SouthEast", ResizeDirection::south_east},
      {"SouthWest", ResizeDirection::south_west},
      {"north", std::nullopt},
      {"NORTH", std::nullopt},
      {"North-East", std::nullopt},
      {"EastNorth", std::nullopt},
      {" North", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::parse_resize_direction(c.name), c.want);
  }
}

class HostServicesTest : public ::testing::Test {
 protected:
  HostServicesTest() {
    fs::create_directories(app_dir() / "users");
    fs::create_directories(root() / "outside");
    platform::OpenerScope scope;
    scope.folders = {{app_dir(), platform::FolderScope::Reach::with_descendants}};
    opener_.emplace(std::move(scope));
    services_ =
        HostServices{.windows = &windows_,
                     .opener = &*opener_,
                     .clipboard = &clipboard_,
                     .run_blocking = [this](std::function<void()> work) { blocked_.push_back(std::move(work)); },
                     .platform_name = "linux"};
    register_host_services(table_, services_);
  }

  fs::path root() const { return fs::canonical(temp_.path()); }
  fs::path app_dir() const { return temp_.path() / "Velno"; }

  /// A call from `window`'s own page; blocking work runs before the answers are read.
  std::vector<Answer> call(std::string window, std::string cmd, std::string_view args = "{}") {
    auto responder = std::make_shared<RecordingResponder>();
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.has_value());
    table_.dispatch(HostCall{std::move(window), true, std::move(cmd), std::move(*parsed), responder});
    for (auto& work : std::exchange(blocked_, {})) work();
    return responder->answers();
  }

  static std::vector<Answer> ok(std::string json) { return {{true, std::move(json)}}; }
  static std::vector<Answer> refused(std::string text) { return {{false, "\"" + text + "\""}}; }

  testing::TempFolder temp_;
  testing::FakeHostWindows windows_;
  testing::FakeSleeper timeline_;
  testing::FakeClipboard clipboard_{timeline_};
  std::optional<ScopedFakeOpener> opener_;
  HostServices services_;
  HostCommandTable table_{context().capability};
  std::vector<std::function<void()>> blocked_;
};

TEST_F(HostServicesTest, WindowCommandsActOnTheCallingWindowOnly) {
  EXPECT_EQ(call("main", "window:minimize"), ok("null"));
  EXPECT_EQ(call("main", "window:is_maximized"), ok("false"));
  EXPECT_EQ(call("main", "window:toggle_maximize"), ok("null"));
  EXPECT_EQ(call("main", "window:is_maximized"), ok("true"));
  EXPECT_EQ(call("main", "window:start_dragging"), ok("null"));
  EXPECT_EQ(call("main", "window:start_resize_dragging", R"({"direction":"SouthWest"})"), ok("null"));
  EXPECT_EQ(call("main", "window:close"), ok("null"));
  // The popup has no grant: nothing of it is moved, closed or resized.
  for (const char* cmd :
       {"window:minimize", "window:toggle_maximize", "window:close", "window:start_dragging", "window:is_maximized"}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(call("popup", cmd), refused(std::string{"host command "} + cmd + " is not allowed in this window"));
  }
  EXPECT_EQ(windows_.ops, (std::vector<std::string>{"minimize main", "toggle-maximize main", "drag main",
                                                    "resize-drag main 7", "close main"}));
}

TEST_F(HostServicesTest, ResizeDraggingNeedsAKnownDirectionAndAPress) {
  EXPECT_EQ(call("main", "window:start_resize_dragging", R"({"direction":"Up"})"),
            refused("host command window:start_resize_dragging: unknown direction (expected North, South, East, "
                    "West, NorthEast, NorthWest, SouthEast or SouthWest)"));
  EXPECT_EQ(call("main", "window:start_resize_dragging", "{}"),
            refused("host command window:start_resize_dragging needs a text argument `direction`"));
  windows_.has_press = false;
  EXPECT_EQ(call("main", "window:start_dragging"), refused("unexpected: no button press"));
  EXPECT_TRUE(windows_.ops.empty());
}

TEST_F(HostServicesTest, ThePlatformName) { EXPECT_EQ(call("main", "os:platform"), ok("\"linux\"")); }

TEST_F(HostServicesTest, ResizesReachTheResizedWindowsPageAsAHostEvent) {
  windows_.resize("main", 1280, 1001);
  EXPECT_EQ(windows_.sent, (std::vector<testing::FakeHostWindows::Sent>{
                               {"main", "host:window-resized", R"({"width":1280,"height":1001})"}}));
}

TEST_F(HostServicesTest, OpenPathOnlyInsideTheScope) {
  if (testing::kSymlinks) fs::create_directory_symlink(root() / "outside", app_dir() / "escape");
  struct Case {
    const char* name;
    std::string path;
    bool opened;
  };
  std::vector<Case> cases = {
      {"the application folder", app_dir().string(), true},
      {"a folder inside", (app_dir() / "users").string(), true},
      {"a folder outside", (root() / "outside").string(), false},
      {"a .. out of the folder", (app_dir() / ".." / "outside").string(), false},
      {"a relative path", "Velno/users", false},
  };
  if (testing::kSymlinks) cases.push_back({"a link inside pointing out", (app_dir() / "escape").string(), false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opener_->launched.clear();
    const auto answers = call("main", "opener:open_path", R"({"path":)" + json_quoted(c.path) + "}");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ok, c.opened) << answers[0].json;
    EXPECT_EQ(opener_->launched.size(), c.opened ? 1u : 0u);
  }
}

TEST_F(HostServicesTest, OpenUrlOnlyForTheFourSchemes) {
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://example.com/ayuda", true}, {"http://example.com", true},   {"mailto:soporte@example.com", true},
      {"tel:+34600000000", true},          {"javascript:alert(1)", false}, {"file:///etc/passwd", false},
      {"https://example.com/\n", false},   {"tel:+34\x01", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto answers = call("main", "opener:open_url", R"({"url":)" + json_quoted(c.url) + "}");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ok, c.opened) << answers[0].json;
  }
  EXPECT_EQ(opener_->launched.size(), 4u);
  EXPECT_EQ(call("popup", "opener:open_url", R"({"url":"https://example.com"})"),
            refused("host command opener:open_url is not allowed in this window"));
}

TEST_F(HostServicesTest, ClipboardWriteForMainOnly) {
  EXPECT_EQ(call("main", "clipboard:write_text", R"({"text":"hola, mundo"})"), ok("null"));
  EXPECT_EQ(clipboard_.content(), testing::text_content("hola, mundo"));
  EXPECT_EQ(call("popup", "clipboard:write_text", R"({"text":"no"})"),
            refused("host command clipboard:write_text is not allowed in this window"));
  EXPECT_EQ(clipboard_.content(), testing::text_content("hola, mundo"));
  clipboard_.hold_open(1);
  EXPECT_EQ(call("main", "clipboard:write_text", R"({"text":"otra"})"),
            refused("unexpected: clipboard open: clipboard held open by another application"));
  EXPECT_EQ(call("main", "clipboard:write_text", R"({"text":5})"),
            refused("host command clipboard:write_text needs a text argument `text`"));
}

}  // namespace
}  // namespace velno::host
