// How operations get their service client: a factory called once per operation and once per
// retry. Apart from client.hpp so that the application handle can hold one without the HTTP
// layer's headers.
#pragma once

#include <functional>

namespace velno {
class SharedState;
}

namespace velno::api {

class ApiClient;

/// Builds a new ApiClient for every operation and every retry. Called on any thread.
using ClientFactory = std::function<ApiClient()>;

/// The product's factory: each client copies `api_base` from the SettingsState in `state`
/// (the lock held only for the copy; a poisoned lock or unregistered settings read as
/// absent) and uses the base URL rule on it. `state` must outlive the factory.
ClientFactory settings_client_factory(const SharedState& state);

}  // namespace velno::api
