#include "platform/linux/x11_client_pid.hpp"

#include <X11/extensions/XRes.h>

namespace velno::platform::x11 {
namespace {

/// Client id queries came with version 1.2 of the extension.
bool has_client_ids(Display* display) {
  int event_base = 0;
  int error_base = 0;
  if (XResQueryExtension(display, &event_base, &error_base) == 0) return false;
  int major = 0;
  int minor = 0;
  if (XResQueryVersion(display, &major, &minor) == 0) return false;
  return major > 1 || (major == 1 && minor >= 2);
}

}  // namespace

std::optional<pid_t> client_pid(Display* display, Window window) {
  // A zero client in the query means every client: never ask for it.
  if (display == nullptr || window == 0 || !has_client_ids(display)) return std::nullopt;
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success) return std::nullopt;
  std::optional<pid_t> pid;
  for (long i = 0; i < count && !pid; ++i) {
    if (XResGetClientIdType(&values[i]) != XRES_CLIENT_ID_PID) continue;
    const pid_t found = XResGetClientPid(&values[i]);
    if (found > 0) pid = found;
  }
  XResClientIdsDestroy(count, values);
  return pid;
}

}  // namespace velno::platform::x11
