#include "lib.hpp"

#include "audio/device_commands.hpp"
#include "audio/store_commands.hpp"
#include "dispatcher.hpp"

namespace velno {

void register_commands(commands::Dispatcher& dispatcher) {
  commands::register_core_commands(dispatcher);
  audio::register_store_commands(dispatcher);
  audio::register_device_commands(dispatcher);
}

}  // namespace velno
