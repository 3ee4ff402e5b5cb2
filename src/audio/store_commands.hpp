// The page commands of the recordings store: dates, day lists, today, delete and the local
// statistics. Each reads its arguments, does its file work on the blocking pool and answers.
#pragma once

namespace velno::commands {
class Dispatcher;
}

namespace velno::audio {

void register_store_commands(commands::Dispatcher& dispatcher);

}  // namespace velno::audio
