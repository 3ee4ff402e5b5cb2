#include "dispatcher.hpp"

#include <stdexcept>
#include <string>

#include "app.hpp"
#include "command_table.hpp"
#include "commands.hpp"
#include "hotkey/shortcuts.hpp"
#include "hotkey/state.hpp"
#include "platform/shortcuts.hpp"
#include "popup/state.hpp"
#include "runtime/runtime.hpp"
#include "settings.hpp"
#include "settings_commands.hpp"
#include "shared_state.hpp"

namespace velno::commands {

namespace {

std::size_t index_of(std::string_view name, bool want_async) {
  const CommandDescription* command = find_command(name);
  if (command == nullptr) throw std::logic_error("no such command: " + std::string{name});
  if (is_async(*command) != want_async) {
    throw std::logic_error("command " + std::string{name} + (want_async ? " is synchronous" : " is asynchronous"));
  }
  return static_cast<std::size_t>(command - command_table().data());
}

// Answered in the command's own error form: a payload, or the message alone for the one
// command whose failures are bare texts.
void answer_not_available(Call& call, const CommandDescription& command) {
  const AppError error =
      AppError::unexpected("command " + std::string{name_of(command)} + " is not available in this build yet");
  const TypeRef* error_type = command.answer.error;
  if (error_type != nullptr && error_type->kind == TypeKind::text) {
    call.answer_error_message(error);
  } else {
    call.answer_error(error);
  }
}

// Answers a settings command's outcome: its JSON, or its payload.
void answer(Call& call, const CommandAnswer& outcome) {
  if (outcome) {
    call.answer_json(*outcome);
  } else {
    call.answer_payload(outcome.error());
  }
}

}  // namespace

Dispatcher::Dispatcher(AppHandle& app) : app_{app}, routes_(command_table().size()) {}

void Dispatcher::on_sync(std::string_view name, SyncHandler handler) {
  routes_[index_of(name, false)].sync = std::move(handler);
}

void Dispatcher::on_async(std::string_view name, AsyncHandler handler) {
  routes_[index_of(name, true)].async = std::move(handler);
}

bool Dispatcher::dispatch(Call call) {
  const CommandDescription* command = find_command(call.name());
  if (command == nullptr) return false;
  Route& route = routes_[static_cast<std::size_t>(command - command_table().data())];
  if (!is_async(*command)) {
    if (route.sync) {
      route.sync(call, app_);
    } else {
      answer_not_available(call, *command);
    }
    return true;
  }
  if (!route.async) {
    answer_not_available(call, *command);
    return true;
  }
  // Detached: nothing waits for the task; it answers the call when its command completes.
  app_.runtime.spawn(route.async(std::move(call), app_));
  return true;
}

void dispatch_or_answer_not_found(Dispatcher& dispatcher, Call call) {
  if (find_command(call.name()) == nullptr) return call.answer_layer_text(not_found_text(call.name()));
  dispatcher.dispatch(std::move(call));
}

void register_core_commands(Dispatcher& d) {
  d.on_sync("ping", [](Call& call, AppHandle&) { ping(call); });
  d.on_sync("app_version", [](Call& call, AppHandle&) { app_version(call); });
  d.on_sync("user_data_dir", [](Call& call, AppHandle&) { user_data_dir(call); });

  d.on_sync("hotkey_status", [](Call& call, AppHandle& app) {
    auto settings = app.state.get<SettingsState>();
    if (!settings) return call.answer_layer_text(missing_state_text(call.name()));
    call.answer_bool(app.shortcuts.is_registered(hotkey::dictation_shortcut(*settings)));
  });
  d.on_sync("hotkey_paused", [](Call& call, AppHandle& app) {
    auto pause = app.state.get<hotkey::PauseState>();
    if (!pause) return call.answer_layer_text(missing_state_text(call.name()));
    call.answer_bool(pause->paused.load());
  });

  d.on_sync("get_settings", [](Call& call, AppHandle& app) {
    auto settings = app.state.get<SettingsState>();
    if (!settings) return call.answer_layer_text(missing_state_text(call.name()));
    answer(call, get_settings(*settings));
  });
  d.on_sync("update_settings", [](Call& call, AppHandle& app) {
    auto settings = app.state.get<SettingsState>();
    if (!settings) return call.answer_layer_text(missing_state_text(call.name()));
    auto value = record_arg(call, "newSettings");
    if (!value) return call.answer_layer_text(value.error().text);
    auto new_settings = parse_settings(**value);
    if (!new_settings) return call.answer_layer_text(record_arg_error(call, "newSettings", new_settings.error()).text);
    answer(call, update_settings(*settings, app.shortcuts, app.autostart, *new_settings));
  });

  d.on_sync("popup_show", [](Call& call, AppHandle& app) { popup_show(call, app); });
  d.on_sync("popup_hide", [](Call& call, AppHandle& app) { popup_hide(call, app); });
  d.on_sync("popup_set_config", [](Call& call, AppHandle& app) { popup_set_config(call, app.state, app.runtime); });
  d.on_sync("popup_get_config", [](Call& call, AppHandle& app) { popup_get_config(call, app.state); });
  d.on_sync("popup_audio_level", [](Call& call, AppHandle&) { popup_audio_level(call); });
  d.on_sync("popup_processing", [](Call& call, AppHandle&) { popup_processing(call); });
  d.on_sync("popup_hovering", [](Call& call, AppHandle&) { popup_hovering(call); });
  d.on_sync("popup_set_zones", [](Call& call, AppHandle&) { popup_set_zones(call, popup::popup_zones()); });
  d.on_sync("popup_set_notice",
            [](Call& call, AppHandle& app) { popup_set_notice(call, popup::current_notice(), app.runtime); });
  d.on_sync("popup_get_notice", [](Call& call, AppHandle&) { popup_get_notice(call, popup::current_notice()); });
  d.on_sync("popup_open_app", [](Call& call, AppHandle& app) { popup_open_app(call, app.windows); });
}

}  // namespace velno::commands
