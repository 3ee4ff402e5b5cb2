#include "lib.hpp"

#include "api/account_commands.hpp"
#include "audio/store_commands.hpp"
#include "dispatcher.hpp"

namespace velno {

void register_commands(commands::Dispatcher& dispatcher) {
  commands::register_core_commands(dispatcher);
  audio::register_store_commands(dispatcher);
  api::register_account_commands(dispatcher);
}

}  // namespace velno
