// An application handle over fakes, for tests of commands and tasks.
#pragma once

#include <atomic>
#include <memory>

#include "api/client.hpp"
#include "app.hpp"
#include "events.hpp"
#include "fakes/fake_autostart.hpp"
#include "fakes/fake_clipboard.hpp"
#include "fakes/fake_credentials.hpp"
#include "fakes/fake_global_shortcuts.hpp"
#include "fakes/fake_keyboard.hpp"
#include "fakes/fake_main_loop.hpp"
#include "fakes/fake_notifier.hpp"
#include "fakes/fake_popup_window.hpp"
#include "fakes/fake_sleeper.hpp"
#include "fakes/fake_window_host.hpp"
#include "fakes/manual_runtime.hpp"
#include "inject/paste.hpp"
#include "shared_state.hpp"

namespace velno::testing {

struct AppFixture {
  /// Where the default client factory points: nothing listens on port 1 of the loopback, so
  /// a request fails at the connection step. Tests that need a service replace make_client.
  static constexpr const char* kUnreachableBase = "https://127.0.0.1:1";

  SharedState state;
  ManualRuntime runtime;
  FakeMainLoop main_loop;
  FakeWindowHost windows;
  events::EventBus events{windows};
  FakeGlobalShortcuts shortcuts;
  FakeAutostart autostart;
  FakeNotifier notifier;
  FakePopupWindow popup;
  FakeCredentials credentials;
  // Pastes run in the virtual time of `paste_clock`, whose journal records every step.
  FakeSleeper paste_clock;
  FakeClipboard clipboard{paste_clock};
  FakeKeyboard keyboard{paste_clock};
  inject::Injector injector{clipboard, keyboard, paste_clock};
  std::atomic<int> clients_made{0};  // by the default factory
  AppHandle app{
      state, runtime, main_loop, windows, events, shortcuts, autostart, notifier, popup, credentials, injector, [this] {
        ++clients_made;
        api::ClientConfig config;
        config.base_url = kUnreachableBase;
        return api::ApiClient{config};
      }};
};

}  // namespace velno::testing
