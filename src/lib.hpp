// Composition: the one place that lists every subsystem's commands, so the application and
// the test harness register the same table.
#pragma once

namespace velno {

namespace commands {
class Dispatcher;
}

/// Registers every command handler this build has.
void register_commands(commands::Dispatcher& dispatcher);

}  // namespace velno
