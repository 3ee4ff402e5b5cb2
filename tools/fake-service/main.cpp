// velno-fake-service: the local stand-in of the remote service as a process, for the
// development run (which keeps its accounts in a state file) and the end-to-end tests (which
// start it empty). Serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "fake_service.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: velno-fake-service --cert FILE --key FILE [--port N] [--port-file FILE]\n"
      "                          [--confirm-signups] [--min-client-version V] [--state-file FILE]\n"
      "Serves https://127.0.0.1:<port> with the control surface under /__fake/.\n"
      "Without --state-file every start begins empty; with it, the accounts, their tokens and\n"
      "data are read from FILE (when it exists) and kept there across restarts.\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  velno::fake_service::Options options;
  options.control_surface = true;
  std::string port_file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg{argv[i]};
    const bool has_value = i + 1 < argc;
    if (arg == "--cert" && has_value) {
      options.cert_file = argv[++i];
    } else if (arg == "--key" && has_value) {
      options.key_file = argv[++i];
    } else if (arg == "--port" && has_value) {
      const long port = std::strtol(argv[++i], nullptr, 10);
      if (port < 0 || port > 65535) return usage();
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--port-file" && has_value) {
      port_file = argv[++i];
    } else if (arg == "--confirm-signups") {
      options.confirm_signups = true;
    } else if (arg == "--min-client-version" && has_value) {
      options.min_client_version = argv[++i];
    } else if (arg == "--state-file" && has_value) {
      options.state_file = argv[++i];
    } else {
      return usage();
    }
  }
  if (options.cert_file.empty() || options.key_file.empty()) return usage();

  // Block the stop signals before any thread starts, then wait for one of them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto service = velno::fake_service::FakeService::start(options);
  if (!service) {
    std::fprintf(stderr, "velno-fake-service: %s\n", velno::fmt_app_error(service.error()).c_str());
    return 1;
  }
  if (!port_file.empty()) {
    // Written whole under another name, then renamed: a reader never sees half a number.
    const std::string tmp = port_file + ".tmp";
    std::ofstream{tmp} << (*service)->port() << "\n";
    std::rename(tmp.c_str(), port_file.c_str());
  }
  std::printf("velno-fake-service listening on %s\n", (*service)->base_url().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
