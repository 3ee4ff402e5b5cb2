// Process control for the pages: restart and exit. Both first run the orderly-exit steps
// (shutdown.hpp); a restart then gives up the single instance and replaces the process with a
// new run of the same executable and arguments.
#pragma once

#include <string>
#include <vector>

#include "error.hpp"
#include "runtime/task.hpp"

namespace velno {

struct AppHandle;
namespace platform {
class Relauncher;
class SingleInstance;
}  // namespace platform

struct ProcessControl {
  platform::SingleInstance& single_instance;
  platform::Relauncher& relauncher;
  std::vector<std::string> args;  // this process's own, the program name first
};

/// Runtime task. Orderly-exit steps; then on the main loop the single instance is released and
/// the process replaced. Answers only when the replacement failed: the single instance is then
/// taken back and the error says why ("restart failed: ...").
runtime::Task<Result<void>> restart_process(AppHandle& app, ProcessControl& control);

/// The exit codes a page may ask for.
inline constexpr int kMaxExitCode = 255;

}  // namespace velno
