// Handlers of the core's synchronous commands: liveness, version, the application folder and
// the popup's state commands. Each answers its call before returning. Main thread.
#pragma once

#include <string>
#include <vector>

#include "command_call.hpp"
#include "common/guarded.hpp"

namespace velno {

class SharedState;
namespace platform {
class WindowHost;
}

namespace commands {

void ping(Call& call);
void app_version(Call& call);
void user_data_dir(Call& call);

void popup_set_config(Call& call, const SharedState& state);
void popup_get_config(Call& call, const SharedState& state);
void popup_audio_level(Call& call);
void popup_processing(Call& call);
void popup_hovering(Call& call);
void popup_set_zones(Call& call, Guarded<std::vector<double>>& zones);
void popup_set_notice(Call& call, Guarded<std::string>& notice);
void popup_get_notice(Call& call, Guarded<std::string>& notice);
void popup_open_app(Call& call, platform::WindowHost& windows);

/// Brings "main" forward: show, unminimize, focus; a failed step does not stop the next.
void show_main_window(platform::WindowHost& windows);

}  // namespace commands
}  // namespace velno
