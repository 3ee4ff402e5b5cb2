#include "platform/linux/x11_error_trap.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/linux/x11_error_rule.hpp"

namespace velno::platform::x11 {
namespace {

struct Traps {
  std::mutex mutex;
  std::vector<OpenTrap> open;             // in the order they were opened
  std::vector<unsigned char> first_code;  // beside `open`: the first error of each; 0: none
  std::vector<const ErrorTrap*> owners;   // beside `open`
  XErrorHandler replaced = nullptr;       // the handler ours was set over
};

Traps& traps() {
  static Traps instance;
  return instance;
}

// A handler that hands an error back to ours (as ours hands it on) must not loop.
thread_local bool t_handing_on = false;

int on_x_error(Display* display, XErrorEvent* event) {
  XErrorHandler replaced = nullptr;
  {
    Traps& t = traps();
    std::lock_guard lock{t.mutex};
    if (const auto index = trap_for_error(t.open, display, event->serial)) {
      if (t.first_code[*index] == 0) t.first_code[*index] = event->error_code;
      return 0;
    }
    // A request of a display we trap, made before any of its traps opened: ours, and answered.
    if (std::any_of(t.open.begin(), t.open.end(), [display](const OpenTrap& o) { return o.display == display; })) {
      return 0;
    }
    replaced = t.replaced;
  }
  if (replaced == nullptr || t_handing_on) return 0;
  t_handing_on = true;
  const int result = replaced(display, event);
  t_handing_on = false;
  return result;
}

// Set again at every trap: a library may have set its own since.
void install(Traps& t) {
  const XErrorHandler previous = XSetErrorHandler(&on_x_error);
  if (previous != &on_x_error) t.replaced = previous;
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_{display} {
  if (display_ == nullptr) return;
  Traps& t = traps();
  std::lock_guard lock{t.mutex};
  install(t);
  t.open.push_back(OpenTrap{display_, NextRequest(display_)});
  t.first_code.push_back(0);
  t.owners.push_back(this);
}

ErrorTrap::~ErrorTrap() {
  if (display_ == nullptr) return;
  XSync(display_, False);
  Traps& t = traps();
  std::lock_guard lock{t.mutex};
  const auto at = std::find(t.owners.begin(), t.owners.end(), this);
  if (at == t.owners.end()) return;
  const auto index = at - t.owners.begin();
  t.open.erase(t.open.begin() + index);
  t.first_code.erase(t.first_code.begin() + index);
  t.owners.erase(at);
}

unsigned char ErrorTrap::sync() {
  if (display_ == nullptr) return 0;
  XSync(display_, False);
  Traps& t = traps();
  std::lock_guard lock{t.mutex};
  const auto at = std::find(t.owners.begin(), t.owners.end(), this);
  return at == t.owners.end() ? 0 : t.first_code[static_cast<std::size_t>(at - t.owners.begin())];
}

}  // namespace velno::platform::x11
