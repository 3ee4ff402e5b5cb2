// An application handle over fakes, for tests of commands and tasks.
#pragma once

#include <memory>

#include "app.hpp"
#include "events.hpp"
#include "fakes/fake_autostart.hpp"
#include "fakes/fake_global_shortcuts.hpp"
#include "fakes/fake_main_loop.hpp"
#include "fakes/fake_notifier.hpp"
#include "fakes/fake_popup_window.hpp"
#include "fakes/fake_window_host.hpp"
#include "fakes/manual_runtime.hpp"
#include "shared_state.hpp"

namespace velno::testing {

struct AppFixture {
  SharedState state;
  ManualRuntime runtime;
  FakeMainLoop main_loop;
  FakeWindowHost windows;
  events::EventBus events{windows};
  FakeGlobalShortcuts shortcuts;
  FakeAutostart autostart;
  FakeNotifier notifier;
  FakePopupWindow popup;
  AppHandle app{state, runtime, main_loop, windows, events, shortcuts, autostart, notifier, popup};
};

}  // namespace velno::testing
