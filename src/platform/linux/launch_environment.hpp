// The environment of the applications Velno opens: the user's own. Where this process changes
// a variable for itself (the Spanish texts of its libraries), the value it had is kept here
// and handed to every application it launches.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velno::platform {

/// Sets `name` to `value` in this process and keeps the earlier value (only the first one, when
/// set twice). Not thread-safe: before any other thread starts.
void set_own_environment(const std::string& name, const std::string& value);

/// The variables set so, each with the value it had before (nullopt: it was unset).
const std::vector<std::pair<std::string, std::optional<std::string>>>& environment_to_restore();

}  // namespace velno::platform
