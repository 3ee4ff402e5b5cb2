/*
 * Binds the product's client factory to the application's settings: each new client copies
 * api_base under the settings lock.
 */
#include "api/client_factory.hpp"

#include <optional>
#include <string>

#include "api/client.hpp"
#include "settings.hpp"
#include "shared_state.hpp"

namespace velno::api {

ClientFactory settings_client_factory(const SharedState& state) {
  // state is captured by reference, so it must outlive every copy of the factory.
  return make_client_factory([&state]() -> std::optional<std::string> {
    const auto settings = state.get<SettingsState>();
    if (!settings) return std::nullopt;
    auto guard = settings->lock();
    if (guard.was_poisoned()) return std::nullopt;
    return guard->api_base;
  });
}

}  // namespace velno::api
