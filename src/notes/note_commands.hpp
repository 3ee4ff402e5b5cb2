// The page commands of the notes: save_note, list_notes and delete_note. Each reads its
// arguments, does its file work on the blocking pool and answers.
#pragma once

namespace velno::commands {
class Dispatcher;
}

namespace velno::notes {

void register_note_commands(commands::Dispatcher& dispatcher);

}  // namespace velno::notes
