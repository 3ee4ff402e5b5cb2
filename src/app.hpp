// The application handle: what command handlers and tasks reach beyond their own arguments —
// shared state, the platform services chosen by the composition root, the runtime and the
// event bus. Built once by start-up (or a test), it outlives every handler and task.
#pragma once

#include "api/client_factory.hpp"

namespace velno {

class SharedState;
namespace events {
class EventBus;
}
namespace inject {
class Injector;
}
namespace runtime {
class Runtime;
}
namespace platform {
class Autostart;
class CredentialStore;
class GlobalShortcuts;
class MainLoop;
class Notifier;
class PopupWindow;
class WindowHost;
}  // namespace platform

struct AppHandle {
  SharedState& state;
  runtime::Runtime& runtime;
  platform::MainLoop& main_loop;
  platform::WindowHost& windows;
  events::EventBus& events;
  platform::GlobalShortcuts& shortcuts;
  platform::Autostart& autostart;
  platform::Notifier& notifier;
  platform::PopupWindow& popup;
  platform::CredentialStore& credentials;
  inject::Injector& injector;      // pastes transcripts; blocking: only from the blocking pool
  api::ClientFactory make_client;  // a new service client per operation and per retry
};

}  // namespace velno
