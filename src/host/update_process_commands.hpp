// The host commands of the updater and of process control, for the window "main" only:
// "updater:check", "updater:download_and_install" (its progress as "host:updater-download"
// events to the calling window), "process:restart" and "process:exit" ({code}). The updater's
// work runs on the runtime's update lane, one check and one download at a time: a check
// called while one runs joins it and gets its answer; a download called while one runs is
// refused at once.
#pragma once

#include <string_view>

#include "host/host_commands.hpp"

namespace velno {
struct AppHandle;
struct ProcessControl;
namespace updater {
class Updater;
}
}  // namespace velno

namespace velno::host {

inline constexpr std::string_view kUpdaterDownloadEvent = "host:updater-download";

struct UpdateProcessServices {
  AppHandle* app = nullptr;  // its runtime runs the network work and the orderly exit
  updater::Updater* updater = nullptr;
  ProcessControl* process = nullptr;
};

/// Registers the four commands. `services` and what it points to must outlive the table.
/// Main thread, before the pages run.
void register_update_process_commands(HostCommandTable& table, const UpdateProcessServices& services);

}  // namespace velno::host
