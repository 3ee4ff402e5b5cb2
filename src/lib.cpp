#include "lib.hpp"

#include "api/account_commands.hpp"
#include "audio/device_commands.hpp"
#include "audio/store_commands.hpp"
#include "dispatcher.hpp"
#include "notes/note_commands.hpp"

namespace velno {

void register_commands(commands::Dispatcher& dispatcher) {
  commands::register_core_commands(dispatcher);
  audio::register_store_commands(dispatcher);
  notes::register_note_commands(dispatcher);
  api::register_account_commands(dispatcher);
  audio::register_device_commands(dispatcher);
}

}  // namespace velno
