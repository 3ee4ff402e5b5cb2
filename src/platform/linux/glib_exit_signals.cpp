#include "platform/linux/glib_exit_signals.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <utility>

namespace velno::platform {

namespace {

struct Watch {
  int signal;
  std::function<void(int)>* on_signal;
};

gboolean on_unix_signal(gpointer data) {
  const auto* watch = static_cast<const Watch*>(data);
  (*watch->on_signal)(watch->signal);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void watch_exit_signals(std::function<void(int signal)> on_signal) {
  // Lives as long as the process, like the sources that point to it.
  auto* callback = new std::function<void(int)>{std::move(on_signal)};
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    g_unix_signal_add(signal, &on_unix_signal, new Watch{signal, callback});
  }
}

}  // namespace velno::platform
