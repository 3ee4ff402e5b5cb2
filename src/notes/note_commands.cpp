#include "notes/note_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "app.hpp"
#include "command_tasks.hpp"
#include "common/json.hpp"
#include "dispatcher.hpp"
#include "notes/notes.hpp"
#include "runtime/runtime.hpp"

namespace velno::notes {

namespace {

using commands::answer_blocking;
using commands::Call;

std::string note_json(const Note& note) {
  std::string out;
  json::Writer writer{out};
  serialize_note(writer, note);
  return out;
}

runtime::Task<void> save_note(Call call, AppHandle& app) {
  auto content = commands::text_arg(call, "content");
  if (!content) {
    call.answer_layer_text(content.error().text);
    co_return;
  }
  auto work = [text = std::move(*content)]() -> Result<std::string> {
    auto note = write_note(text);
    if (!note) return fail(note.error());
    return note_json(*note);
  };
  co_await answer_blocking(std::move(call), app, std::move(work));
}

runtime::Task<void> list_notes(Call call, AppHandle& app) {
  auto work = []() -> Result<std::string> {
    auto notes = read_notes();
    if (!notes) return fail(notes.error());
    std::string out;
    json::Writer writer{out};
    writer.begin_array();
    for (const Note& note : *notes) serialize_note(writer, note);
    writer.end_array();
    return out;
  };
  co_await answer_blocking(std::move(call), app, std::move(work));
}

runtime::Task<void> delete_note(Call call, AppHandle& app) {
  auto id = commands::text_arg(call, "id");
  if (!id) {
    call.answer_layer_text(id.error().text);
    co_return;
  }
  auto work = [note_id = std::move(*id)]() -> Result<std::string> {
    if (auto deleted = delete_note_file(note_id); !deleted) return fail(deleted.error());
    return std::string{"null"};
  };
  co_await answer_blocking(std::move(call), app, std::move(work));
}

}  // namespace

void register_note_commands(commands::Dispatcher& d) {
  d.on_async("save_note", save_note);
  d.on_async("list_notes", list_notes);
  d.on_async("delete_note", delete_note);
}

}  // namespace velno::notes
