// The host command table as the composition root builds it, over an application handle of
// fakes: calls from a window's own page, their answers and the host events sent.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "fakes/app_fixture.hpp"
#include "fakes/recording_responder.hpp"
#include "host/host_commands.hpp"

namespace velno::testing {

struct SentHostEvent {
  std::string window;
  std::string name;
  std::string payload;
  friend bool operator==(const SentHostEvent&, const SentHostEvent&) = default;
};

class HostCallFixture {
 public:
  HostCallFixture() {
    table.set_event_sink([this](std::string_view window, std::string_view name, std::string_view payload) {
      std::lock_guard lock{mutex_};
      sent_.push_back({std::string{window}, std::string{name}, std::string{payload}});
    });
  }

  /// A call from `window`'s own page, run until it has nothing left to do.
  std::vector<RecordingResponder::Answer> call(std::string window, std::string cmd, std::string_view args = "{}") {
    auto responder = std::make_shared<RecordingResponder>();
    auto parsed = json::parse(args);
    table.dispatch(host::HostCall{std::move(window), true, std::move(cmd), parsed ? std::move(*parsed) : json::Value{},
                                  responder});
    settle();
    return responder->answers();
  }
  void settle() {
    app.runtime.run_until_idle();
    while (app.main_loop.run_pending() > 0) app.runtime.run_until_idle();
  }
  std::vector<SentHostEvent> sent() const {
    std::lock_guard lock{mutex_};
    return sent_;
  }
  static const AppContext& context() {
    static const assets::AssetTable empty{};
    static const AppContext built = build_app_context(empty);
    return built;
  }

  AppFixture app;
  host::HostCommandTable table{context().capability};

 private:
  mutable std::mutex mutex_;
  std::vector<SentHostEvent> sent_;
};

}  // namespace velno::testing
