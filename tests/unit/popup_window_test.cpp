#include "popup/window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dispatcher.hpp"
#include "fakes/app_fixture.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/recording_responder.hpp"
#include "popup/state.hpp"

namespace velno::popup {
namespace {

using platform::CursorPosition;
using platform::Monitor;
using platform::PhysicalPosition;
using testing::FakePopupWindow;
using Strings = std::vector<std::string>;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(Conversions, RoundHalvesAwayFromZeroAndSaturate) {
  struct Case {
    double value;
    std::int32_t rounded;
    std::int32_t truncated;
  };
  const Case cases[] = {
      {2.5, 3, 2},
      {-2.5, -3, -2},
      {2.4999, 2, 2},
      {-0.7, -1, 0},
      {3e9, kMax, kMax},
      {-3e9, kMin, kMin},
      {std::numeric_limits<double>::infinity(), kMax, kMax},
      {-std::numeric_limits<double>::infinity(), kMin, kMin},
      {std::nan(""), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(round_to_i32(c.value), c.rounded);
    EXPECT_EQ(truncate_to_i32(c.value), c.truncated);
  }
}

TEST(PositionPopup, BottomCentreOfTheChosenMonitor) {
  const Monitor full_hd{{0, 0}, {1920, 1080}, 1.0};
  const Monitor second{{1920, -200}, {1280, 1024}, 1.25};
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    std::optional<std::size_t> primary;
    CursorPosition cursor;
    PhysicalPosition window;  // where the window stands now (its current monitor)
    platform::PhysicalSize size;
    std::vector<std::string> failing;
    std::optional<PhysicalPosition> want;  // nullopt: not moved
  };
  const Case cases[] = {
      {"scale 1", {full_hd}, 0, {100, 100}, {}, {240, 240}, {}, PhysicalPosition{840, 776}},
      {"150 %: 360 px popup, 96 px above the bottom edge",
       {Monitor{{0, 0}, {2560, 1440}, 1.5}},
       0,
       {10, 10},
       {},
       {360, 360},
       {},
       PhysicalPosition{1100, 984}},
      {"the monitor under the cursor, not the primary",
       {full_hd, second},
       0,
       {2000.7, 0},
       {},
       {300, 300},
       {},
       PhysicalPosition{2410, 444}},
      {"monitor left of the primary, odd width difference",
       {Monitor{{-1281, 0}, {1281, 1024}, 1.0}},
       0,
       {-5, 5},
       {},
       {240, 240},
       {},
       PhysicalPosition{-761, 720}},
      {"window wider than its monitor: division truncates toward zero",
       {Monitor{{0, 0}, {101, 500}, 1.0}},
       0,
       {1, 1},
       {},
       {240, 240},
       {},
       PhysicalPosition{-69, 196}},
      {"size unreadable: 240 x scale",
       {Monitor{{0, 0}, {1920, 1080}, 1.75}},
       0,
       {1, 1},
       {},
       {},
       {"outer_size"},
       PhysicalPosition{750, 548}},
      {"halves round away from zero",
       {Monitor{{0, 0}, {1000, 1000}, 1.0078125}},  // 241.875 -> 242, margin 64.5 -> 65
       0,
       {1, 1},
       {},
       {},
       {"outer_size"},
       PhysicalPosition{379, 693}},
      {"cursor off every monitor: the window's monitor",
       {full_hd, second},
       0,
       {9000, 9000},
       {2000, 0},
       {300, 300},
       {},
       PhysicalPosition{2410, 444}},
      {"cursor unreadable: the window's monitor",
       {full_hd, second},
       0,
       {},
       {2000, 0},
       {300, 300},
       {"cursor_position"},
       PhysicalPosition{2410, 444}},
      {"monitor query fails: the window's monitor",
       {full_hd, second},
       0,
       {100, 100},
       {2000, 0},
       {300, 300},
       {"monitor_at"},
       PhysicalPosition{2410, 444}},
      {"neither: the primary monitor",
       {full_hd, second},
       1,
       {9000, 9000},
       {},
       {300, 300},
       {"current_monitor"},
       PhysicalPosition{2410, 444}},
      {"no monitor at all: left where it is", {}, std::nullopt, {1, 1}, {}, {240, 240}, {}, std::nullopt},
      {"scale not a number counts as 0",
       {Monitor{{0, 0}, {1920, 1080}, std::nan("")}},
       0,
       {1, 1},
       {},
       {},
       {"outer_size"},
       PhysicalPosition{960, 1080}},
      {"huge scale saturates",
       {Monitor{{0, 0}, {1920, 1080}, 1e12}},
       0,
       {1, 1},
       {},
       {},
       {"outer_size"},
       PhysicalPosition{-1073740863, kMin}}  // (1920 - max) / 2,
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePopupWindow window;
    window.created = true;
    window.monitors = c.monitors;
    window.primary = c.primary;
    window.cursor = c.cursor;
    window.position = c.window;
    window.size = c.size;
    window.failing.insert(c.failing.begin(), c.failing.end());
    position_popup(window);
    if (c.want) {
      EXPECT_EQ(window.ops, (Strings{"position " + std::to_string(c.want->x) + "," + std::to_string(c.want->y)}));
    } else {
      EXPECT_TRUE(window.ops.empty());
    }
  }
}

TEST(PositionPopup, AFailedMoveIsLogged) {
  FakePopupWindow window;
  window.failing.insert("set_position");
  testing::LogCapture log;
  position_popup(window);
  EXPECT_EQ(log.lines(), (Strings{"WARN velno_lib::popup: failed to position popup window error=unexpected: "
                                  "set_position failed"}));
}

class PopupTest : public ::testing::Test {
 protected:
  testing::AppFixture f_;
  FakePopupWindow& window_ = f_.popup;
};

TEST_F(PopupTest, EnsureCreatesHiddenWithTheSpecAndPlacesIt) {
  window_.cursor = {10, 10};
  ASSERT_TRUE(ensure_popup_window(f_.app));
  ASSERT_TRUE(window_.spec);
  EXPECT_EQ(window_.spec->page, "popup.html");
  EXPECT_EQ(window_.spec->title, "Velno · grabación");
  EXPECT_EQ(window_.spec->width, 240U);
  EXPECT_EQ(window_.spec->height, 240U);
  EXPECT_EQ(window_.spec->click_reach, 20U) << "as far as a zone grows past the window's edge";
  EXPECT_EQ(window_.ops, (Strings{"create", "position 840,776"}));
  EXPECT_FALSE(window_.visible);

  window_.ops.clear();
  ASSERT_TRUE(ensure_popup_window(f_.app));
  EXPECT_TRUE(window_.ops.empty()) << "an existing window is neither moved nor rebuilt";
}

TEST_F(PopupTest, EnsureAnswersTheCreationFailure) {
  window_.failing.insert("create");
  auto ensured = ensure_popup_window(f_.app);
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error(), AppError::unexpected("create failed"));
  EXPECT_TRUE(window_.ops.empty());
}

TEST_F(PopupTest, ShowCreatesShowsAndForcesClickThroughAndNeverMovesAnExistingWindow) {
  ASSERT_NO_FATAL_FAILURE(show_popup(f_.app));
  EXPECT_EQ(window_.ops, (Strings{"create", "position 840,776", "show", "click-through on"}));
  window_.ops.clear();
  window_.cursor = {5000, 5000};
  window_.monitors.push_back(Monitor{{1920, 0}, {1920, 1080}, 1.0});
  show_popup(f_.app);
  EXPECT_EQ(window_.ops, (Strings{"show", "click-through on"}));
}

TEST_F(PopupTest, ShowLogsEachFailedStep) {
  struct Case {
    const char* name;
    std::vector<std::string> failing;
    Strings ops;
    Strings log;
  };
  const Case cases[] = {
      {"creation fails: stop",
       {"create"},
       {},
       {"WARN velno_lib::popup: popup window creation failed error=unexpected: create failed"}},
      {"show fails: click-through still set",
       {"show"},
       {"create", "position 840,776", "click-through on"},
       {"WARN velno_lib::popup: failed to show popup window error=unexpected: show failed"}},
      {"click-through fails",
       {"set_click_through"},
       {"create", "position 840,776", "show"},
       {"WARN velno_lib::popup: popup: could not set ignore_cursor_events error=unexpected: set_click_through "
        "failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AppFixture f;
    f.popup.failing.insert(c.failing.begin(), c.failing.end());
    testing::LogCapture log;
    show_popup(f.app);
    EXPECT_EQ(f.popup.ops, c.ops);
    EXPECT_EQ(log.lines(), c.log);
  }
}

TEST_F(PopupTest, HideOnlyAnExistingWindowAndLogAFailure) {
  testing::LogCapture log;
  hide_popup(f_.app);
  EXPECT_TRUE(window_.calls.empty()) << "a missing window is not an error";
  window_.created = true;
  window_.visible = true;
  hide_popup(f_.app);
  EXPECT_EQ(window_.ops, (Strings{"hide"}));
  window_.failing.insert("hide");
  hide_popup(f_.app);
  EXPECT_EQ(log.lines(), (Strings{"WARN velno_lib::popup: failed to hide popup window error=unexpected: hide failed"}));
}

TEST_F(PopupTest, PopupShowAndHideCommandsAlwaysAnswerNull) {
  commands::Dispatcher dispatcher{f_.app};
  commands::register_core_commands(dispatcher);
  window_.failing = {"show", "hide", "set_click_through"};
  for (const char* name : {"popup_show", "popup_hide"}) {
    SCOPED_TRACE(name);
    std::shared_ptr<testing::RecordingResponder> responder;
    dispatcher.dispatch(testing::make_call(name, "{}", responder));
    EXPECT_EQ(responder->answers(), (std::vector<testing::RecordingResponder::Answer>{{true, "null"}}));
  }
  EXPECT_EQ(window_.calls, (Strings{"create", "cursor_position", "monitor_at", "outer_size", "set_position", "show",
                                    "set_click_through", "hide"}));
}

TEST(CursorHitsZone, ZonesGrowByTwentyLogicalPixels) {
  const PhysicalPosition origin{500, 300};
  struct Case {
    const char* name;
    std::vector<double> zones;
    double scale;
    std::int32_t dx;  // cursor relative to the window's top-left corner
    std::int32_t dy;
    bool hit;
  };
  const std::vector<double> zone{10, 0, 100, 40};
  const Case cases[] = {
      {"left edge of the grown zone", zone, 1.0, -10, 0, true},
      {"just left of it", zone, 1.0, -11, 0, false},
      {"last pixel on the right", zone, 1.0, 129, 0, true},
      {"first pixel past the right", zone, 1.0, 130, 0, false},
      {"top edge", zone, 1.0, 50, -20, true},
      {"above the top", zone, 1.0, 50, -21, false},
      {"last pixel at the bottom", zone, 1.0, 50, 59, true},
      {"below the bottom", zone, 1.0, 50, 60, false},
      {"scale 1.5: zone and growth scaled", zone, 1.5, -15, 0, true},
      {"scale 1.5: left of it", zone, 1.5, -16, 0, false},
      {"scale 1.5: last pixel on the right", zone, 1.5, 194, 0, true},
      {"scale 1.5: past the right", zone, 1.5, 195, 0, false},
      {"second zone", {0, 0, 10, 10, 200, 100, 10, 10}, 1.0, 215, 115, true},
      {"a trailing group of three is ignored", {0, 0, 10, 10, 200, 100, 10}, 1.0, 205, 105, false},
      {"fewer than four numbers", {0, 0, 10}, 1.0, 0, 0, false},
      {"no zones", {}, 1.0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cursor_hits_zone(c.zones, origin, c.scale, origin.x + c.dx, origin.y + c.dy), c.hit);
  }
}

// The tracker over a visible popup at (840, 776) on a 1920 x 1080 monitor, with one zone of
// 100 x 40 at (10, 0): the cursor hovers from x 830 to 969 and y 756 to 835.
class HoverTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.created = true;
    window_.visible = true;
    window_.position = {840, 776};
    window_.cursor = {0, 0};
    *zones_.lock() = {10, 0, 100, 40};
  }
  void over_zone() { window_.cursor = {900.9, 800.2}; }
  void off_zone() { window_.cursor = {100, 100}; }

  FakePopupWindow window_;
  Guarded<std::vector<double>> zones_;
  std::atomic<bool> hovering_{false};
  HoverTracker tracker_{window_, zones_, hovering_};
};

TEST_F(HoverTrackerTest, ClickThroughFollowsTheCursorOnlyWhenHoveringChanges) {
  tracker_.pass();  // the first pass places the popup on the cursor's monitor
  window_.ops.clear();
  over_zone();
  tracker_.pass();
  EXPECT_TRUE(hovering_.load());
  EXPECT_EQ(window_.ops, (Strings{"click-through off"}));
  tracker_.pass();
  EXPECT_EQ(window_.ops, (Strings{"click-through off"})) << "no change, no call";
  off_zone();
  tracker_.pass();
  EXPECT_FALSE(hovering_.load());
  EXPECT_EQ(window_.ops, (Strings{"click-through off", "click-through on"}));
}

TEST_F(HoverTrackerTest, ReappliesTheWantedStateAfterAShowForcedClickThroughOn) {
  testing::AppFixture f;
  FakePopupWindow& window = f.popup;
  window.created = true;
  window.visible = true;
  window.position = {840, 776};
  window.cursor = {900, 800};
  HoverTracker tracker{window, zones_, hovering_};
  tracker.pass();
  ASSERT_TRUE(hovering_.load());
  ASSERT_FALSE(window.click_through);

  show_popup(f.app);  // e.g. a capture starts while the cursor rests on a notice
  ASSERT_TRUE(window.click_through);
  tracker.pass();
  EXPECT_TRUE(hovering_.load());
  EXPECT_FALSE(window.click_through) << "the notice under the cursor must take clicks again";

  window.ops.clear();
  tracker.pass();
  EXPECT_TRUE(window.ops.empty()) << "once re-applied, an unchanged state costs nothing";
}

TEST_F(HoverTrackerTest, AfterAShowWhoseClickThroughFailedTheNextPassSetsIt) {
  testing::AppFixture f;
  FakePopupWindow& window = f.popup;
  window.created = true;
  window.position = {840, 776};
  window.cursor = {100, 100};
  window.click_through = false;  // left off by an earlier hover
  HoverTracker tracker{window, zones_, hovering_};
  window.failing.insert("set_click_through");
  show_popup(f.app);
  window.failing.clear();
  tracker.pass();
  EXPECT_FALSE(hovering_.load());
  EXPECT_TRUE(window.click_through);
}

TEST_F(HoverTrackerTest, HiddenOrUnknownVisibilityMeansNotHoveringAndLeavesClickThrough) {
  over_zone();
  tracker_.pass();
  ASSERT_TRUE(hovering_.load());
  window_.ops.clear();
  window_.calls.clear();

  window_.visible = false;
  tracker_.pass();
  EXPECT_FALSE(hovering_.load());
  EXPECT_TRUE(window_.ops.empty()) << "click-through stays off while hidden";
  EXPECT_EQ(window_.calls, (Strings{"is_visible"})) << "a hidden popup costs only the visibility query";

  hovering_ = true;
  window_.visible = true;
  window_.failing.insert("is_visible");
  tracker_.pass();
  EXPECT_FALSE(hovering_.load());
  EXPECT_TRUE(window_.ops.empty());
}

TEST_F(HoverTrackerTest, AMissingWindowOrUnreadableCursorChangesNothing) {
  hovering_ = true;
  window_.created = false;
  tracker_.pass();
  EXPECT_TRUE(hovering_.load());
  EXPECT_TRUE(window_.calls.empty());

  window_.created = true;
  window_.failing.insert("cursor_position");
  tracker_.pass();
  EXPECT_TRUE(hovering_.load());
  EXPECT_EQ(window_.calls, (Strings{"is_visible", "cursor_position"}));
}

TEST_F(HoverTrackerTest, FollowsTheCursorFromMonitorToMonitor) {
  window_.monitors.push_back(Monitor{{1920, 0}, {2560, 1440}, 1.0});
  tracker_.pass();
  ASSERT_FALSE(window_.ops.empty());
  EXPECT_EQ(window_.ops.front(), "position 840,776") << "the first monitor is recorded and used";
  window_.ops.clear();
  window_.cursor = {1000, 500};
  tracker_.pass();
  EXPECT_TRUE(window_.ops.empty()) << "moving within one monitor never moves the popup";
  window_.cursor = {2500, 10};
  tracker_.pass();
  EXPECT_EQ(window_.ops, (Strings{"position 3080,1136"}));
  window_.cursor = {9000, 9000};  // off every monitor: stays
  tracker_.pass();
  window_.cursor = {10, 10};
  tracker_.pass();
  EXPECT_EQ(window_.ops, (Strings{"position 3080,1136", "position 840,776"}));
}

// Monitor 2 (1024 x 768 at 1280,0) beside a 1280 x 800 monitor, the cursor on monitor 2: after
// each change of monitor 2 the next pass stands the popup where the rule puts it for the monitor
// now under the cursor.
TEST_F(HoverTrackerTest, AChangedMonitorUnderTheCursorPlacesThePopupAgain) {
  const Monitor first{{0, 0}, {1280, 800}, 1.0};
  const Monitor second{{1280, 0}, {1024, 768}, 1.0};
  struct Case {
    const char* name;
    std::vector<Monitor> after;
    CursorPosition cursor_after;  // where the cursor is after the change
    std::optional<PhysicalPosition> want;
  };
  const Case cases[] = {
      {"resized at the same corner", {first, Monitor{{1280, 0}, {800, 600}, 1.0}}, {1500, 300}, {{1560, 296}}},
      {"moved", {first, Monitor{{1280, 32}, {1024, 768}, 1.0}}, {1500, 300}, {{1672, 496}}},
      {"rescaled", {first, Monitor{{1280, 0}, {1024, 768}, 2.0}}, {1500, 300}, {{1552, 160}}},
      {"turned off: the cursor is on the other monitor", {first}, {1279, 300}, {{520, 496}}},
      {"unchanged", {first, second}, {1500, 300}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window_.monitors = {first, second};
    window_.cursor = {1500, 300};
    HoverTracker tracker{window_, zones_, hovering_};
    tracker.pass();
    ASSERT_EQ(window_.position, (PhysicalPosition{1672, 464}));
    window_.ops.clear();
    window_.monitors = c.after;
    window_.cursor = c.cursor_after;
    window_.size = {static_cast<std::uint32_t>(240 * c.after.back().scale_factor),
                    static_cast<std::uint32_t>(240 * c.after.back().scale_factor)};
    tracker.pass();
    if (c.want) {
      EXPECT_EQ(window_.ops, (Strings{"position " + std::to_string(c.want->x) + "," + std::to_string(c.want->y)}));
    } else {
      EXPECT_TRUE(window_.ops.empty());
    }
    window_.size = {240, 240};
  }
}

TEST_F(HoverTrackerTest, FailedQueriesGiveTheNeutralOutcome) {
  struct Case {
    const char* name;
    std::string failing;
    bool hovering;
  };
  const Case cases[] = {
      {"window position unreadable: not hovering", "outer_position", false},
      {"scale unreadable: 1.0", "scale_factor", true},
      {"monitor unreadable: no move, still tested", "monitor_at", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hovering_ = false;
    window_.failing = {c.failing};
    over_zone();
    tracker_.pass();
    EXPECT_EQ(hovering_.load(), c.hovering);
  }
}

TEST_F(HoverTrackerTest, ScaleGrowsTheZones) {
  window_.scale = 2.0;  // zone 200 x 80 at (20, 0), grown by 40: x from 820 to 1099
  window_.cursor = {1099, 760};
  tracker_.pass();
  EXPECT_TRUE(hovering_.load());
  window_.cursor = {1100, 760};
  tracker_.pass();
  EXPECT_FALSE(hovering_.load());
}

TEST_F(HoverTrackerTest, APoisonedZoneLockCountsAsNoZones) {
  over_zone();
  try {
    auto guard = zones_.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  tracker_.pass();
  EXPECT_FALSE(hovering_.load());
}

TEST(PopupHoverTracker, PassesEveryEightyMillisecondsAfterAFirstWait) {
  testing::AppFixture f;
  f.popup.created = true;
  f.popup.visible = true;
  *popup_zones().lock() = {0, 0, 10, 10};
  f.runtime.spawn(popup_hover_tracker(f.app));
  const auto passes = [&] { return std::count(f.popup.calls.begin(), f.popup.calls.end(), "is_visible"); };
  // Each pass is one piece of work on the main loop, answered before the next wait starts.
  const auto advance = [&](int ms) {
    f.runtime.advance(std::chrono::milliseconds{ms});
    f.main_loop.run_pending();
    f.runtime.run_until_idle();
  };
  f.runtime.run_until_idle();
  advance(79);
  EXPECT_EQ(passes(), 0);
  advance(1);
  EXPECT_EQ(passes(), 1);
  advance(79);
  EXPECT_EQ(passes(), 1);
  advance(1);
  EXPECT_EQ(passes(), 2);
  for (int i = 0; i < 10; ++i) advance(80);
  EXPECT_EQ(passes(), 12);
  popup_zones().lock()->clear();
}

// The tracker over the process-wide popup values, with everything the popup can show cleared
// before and after.
class TrackerRestTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    capturing_flag() = false;
    processing_flag() = false;
    hovering_flag() = false;
    current_notice().lock()->clear();
    popup_zones().lock()->clear();
  }
  std::ptrdiff_t passes() const { return std::count(f.popup.calls.begin(), f.popup.calls.end(), "is_visible"); }
  void advance(int ms) {
    f.runtime.advance(std::chrono::milliseconds{ms});
    f.runtime.run_until_idle();
    f.main_loop.run_pending();
    f.runtime.run_until_idle();
  }
  // Spawns the tracker and lets it settle into its rest: a wake left over from earlier tests
  // (they nudge too) ends the first wait at once.
  void start_resting() {
    f.popup.created = true;
    f.popup.visible = true;
    f.runtime.spawn(popup_hover_tracker(f.app));
    for (int i = 0; i <= kClosingPasses + 1; ++i) advance(80);
    f.popup.calls.clear();
  }

  testing::AppFixture f;
};

// While the popup shows anything (the recording pill has no zone) the popup must follow the
// cursor: a pass every period, not only when woken.
TEST_F(TrackerRestTest, PassesEveryPeriodWhileAnythingShows) {
  struct Case {
    const char* name;
    std::function<void()> show;
  };
  const Case cases[] = {
      {"a capture's pill", [] { set_capturing(true); }},
      {"the processing view", [] { set_processing(true); }},
      {"a notice",
       [] {
         *current_notice().lock() = R"({"kind":"aviso","title":"t","subtitle":"s"})";
         nudge_popup();
       }},
      {"a zone",
       [] {
         *popup_zones().lock() = {0, 0, 10, 10};
         wake_hover_tracker();
       }},
  };
  start_resting();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = passes();
    c.show();
    advance(0);
    EXPECT_EQ(passes(), before + 1) << "the change passes at once";
    for (int i = 0; i < 25; ++i) advance(80);
    EXPECT_EQ(passes(), before + 26) << "two seconds shown: a pass every 80 ms";

    clear();
    for (int i = 0; i < kClosingPasses + 1; ++i) advance(80);
    const auto closed = passes();
    EXPECT_GE(closed, before + 26 + kClosingPasses) << "the passes go on while the pill closes";
    for (int i = 0; i < 60; ++i) advance(1000);
    EXPECT_EQ(passes(), closed) << "a minute showing nothing: no pass";
  }
}

// Showing nothing, the tracker costs no wake-up; each wake (a nudge, new zones, a show, the
// monitors changing) passes once at once, none lost while a pass is on its way.
TEST_F(TrackerRestTest, RestsWhileNothingShowsUntilWoken) {
  start_resting();
  for (int i = 0; i < 60; ++i) advance(1000);
  EXPECT_EQ(passes(), 0) << "a minute of idle";

  nudge_popup();  // e.g. a configuration set
  advance(0);
  EXPECT_EQ(passes(), 1) << "a wake passes at once";
  for (int i = 0; i < kClosingPasses + 60; ++i) advance(1000);
  const auto after_nudge = passes();
  EXPECT_LE(after_nudge, 1 + kClosingPasses);

  commands::Dispatcher dispatcher{f.app};
  commands::register_core_commands(dispatcher);
  std::shared_ptr<testing::RecordingResponder> responder;
  dispatcher.dispatch(testing::make_call("popup_set_zones", R"({"zones":[]})", responder));
  f.runtime.run_until_idle();
  advance(0);
  EXPECT_EQ(passes(), after_nudge + 1) << "zones sent wake it";
  for (int i = 0; i < kClosingPasses + 60; ++i) advance(1000);
  const auto after_zones = passes();

  show_popup(f.app);  // the popup is placed on the cursor's monitor before anything is drawn
  advance(0);
  EXPECT_EQ(passes(), after_zones + 1) << "a show wakes it";
  for (int i = 0; i < kClosingPasses + 60; ++i) advance(1000);
  const auto after_show = passes();

  ASSERT_TRUE(f.popup.monitors_changed) << "the tracker watches the monitors";
  f.popup.monitors_changed();  // e.g. a monitor turned off
  advance(0);
  EXPECT_EQ(passes(), after_show + 1) << "a change of monitors wakes it";
}

// A wake that comes while a pass runs on the loop is not lost: here the monitors change just
// after the pass asked which one is under the cursor, and the tracker's task runs meanwhile, as
// a worker thread does. Another pass follows and places the popup on the new monitor.
TEST_F(TrackerRestTest, AWakeDuringAPassIsNotLost) {
  start_resting();
  f.popup.ops.clear();
  const Monitor smaller{{0, 0}, {1280, 800}, 1.0};
  bool changed = false;
  f.popup.on_call = [&](const std::string& call) {
    if (call != "monitor_at" || std::exchange(changed, true)) return;
    f.popup.monitors = {smaller};
    f.popup.monitors_changed();
    f.runtime.run_until_idle();
  };
  nudge_popup();
  advance(0);
  ASSERT_TRUE(changed);
  advance(0);
  EXPECT_EQ(passes(), 2) << "the wake during the first pass brings a second";
  ASSERT_FALSE(f.popup.ops.empty());
  EXPECT_EQ(f.popup.ops.back(), "position 520,496") << "placed on the new monitor";
  f.popup.on_call = nullptr;
}

// A hidden popup shows nothing, whatever the process holds: the tracker rests until a show.
TEST_F(TrackerRestTest, RestsWhileThePopupIsHiddenAndPassesAgainOnceShown) {
  start_resting();
  f.popup.visible = false;
  set_capturing(true);
  advance(0);
  for (int i = 0; i < kClosingPasses + 2; ++i) advance(80);
  const auto hidden = passes();
  for (int i = 0; i < 60; ++i) advance(1000);
  EXPECT_EQ(passes(), hidden) << "a minute hidden during a capture: no pass";

  show_popup(f.app);
  advance(0);
  for (int i = 0; i < 25; ++i) advance(80);
  EXPECT_GE(passes(), hidden + 26) << "shown: a pass every 80 ms again";
}

TEST(PopupHoverTracker, APassIsOneTripToTheMainLoopWithEveryQueryOnIt) {
  testing::AppFixture f;
  f.popup.created = true;
  f.popup.visible = true;
  *popup_zones().lock() = {0, 0, 10, 10};
  f.runtime.spawn(popup_hover_tracker(f.app));
  f.runtime.run_until_idle();
  f.runtime.advance(std::chrono::milliseconds{80});
  EXPECT_TRUE(f.popup.calls.empty()) << "nothing is asked off the main loop";
  EXPECT_EQ(f.main_loop.run_pending(), 1U) << "one trip";
  // visibility, cursor, monitor, (the first monitor places the popup), position, scale
  EXPECT_THAT(f.popup.calls, ::testing::IsSupersetOf({"is_visible", "cursor_position", "monitor_at"}));
  f.popup.calls.clear();
  f.runtime.run_until_idle();
  f.runtime.advance(std::chrono::milliseconds{80});
  EXPECT_EQ(f.main_loop.run_pending(), 1U);
  EXPECT_EQ(f.popup.calls, (std::vector<std::string>{"is_visible", "cursor_position", "monitor_at", "outer_position",
                                                     "scale_factor"}));
  // Without a complete zone nothing can be hit: the window's place and scale are not asked.
  *popup_zones().lock() = {0, 0, 10};
  f.popup.calls.clear();
  f.runtime.advance(std::chrono::milliseconds{80});
  EXPECT_EQ(f.main_loop.run_pending(), 1U);
  EXPECT_EQ(f.popup.calls, (std::vector<std::string>{"is_visible", "cursor_position", "monitor_at"}));
  popup_zones().lock()->clear();
}

TEST(PopupHoverTracker, APassStillQueuedIsNotDoubled) {
  testing::AppFixture f;
  f.popup.created = true;
  *popup_zones().lock() = {0, 0, 10, 10};
  f.runtime.spawn(popup_hover_tracker(f.app));
  f.runtime.run_until_idle();
  f.runtime.advance(std::chrono::milliseconds{800});  // the loop is busy for ten periods
  EXPECT_EQ(f.main_loop.run_pending(), 1U);
  f.runtime.advance(std::chrono::milliseconds{80});
  EXPECT_EQ(f.main_loop.run_pending(), 1U);
  popup_zones().lock()->clear();
}

}  // namespace
}  // namespace velno::popup
