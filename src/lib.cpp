#include "lib.hpp"

#include "dispatcher.hpp"

namespace velno {

void register_commands(commands::Dispatcher& dispatcher) { commands::register_core_commands(dispatcher); }

}  // namespace velno
