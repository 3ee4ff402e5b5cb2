// Which trap an X error belongs to: by its display and the number of the request that failed.
#include "platform/linux/x11_error_rule.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace velno::platform::x11 {
namespace {

TEST(X11ErrorRule, AnErrorGoesToTheTrapOfItsDisplayThatMadeTheRequest) {
  const int shortcuts = 0;  // the shortcuts' connection, trapped for its whole life
  const int paste = 0;      // a paste's connection, asking a window
  const int gtk = 0;        // GTK's own, never trapped here
  // Opened in this order: the shortcuts' connection from request 1, a paste's question from
  // request 40, a grab inside the shortcuts' connection from request 200.
  const std::vector<OpenTrap> open{{&shortcuts, 1}, {&paste, 40}, {&shortcuts, 200}};
  struct Case {
    const char* name;
    const void* display;
    unsigned long request;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"the grab's own request", &shortcuts, 203, 2},
      {"the grab's first request", &shortcuts, 200, 2},
      {"an earlier request of the shortcuts' connection", &shortcuts, 199, 0},
      // Request numbers are per connection: the paste's 203 is no grab's.
      {"the paste's question", &paste, 203, 1},
      {"a request of the paste's connection before its question", &paste, 39, std::nullopt},
      {"another display's error", &gtk, 203, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trap_for_error(open, c.display, c.request), c.want);
  }
  EXPECT_EQ(trap_for_error({}, &shortcuts, 5), std::nullopt);
}

}  // namespace
}  // namespace velno::platform::x11
