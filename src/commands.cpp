#include "commands.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "app.hpp"
#include "audio/level.hpp"
#include "common/file_ops.hpp"
#include "common/paths.hpp"
#include "log.hpp"
#include "platform/notifier.hpp"
#include "platform/window_host.hpp"
#include "popup/state.hpp"
#include "popup/window.hpp"
#include "shared_state.hpp"

namespace velno::commands {

namespace {

constexpr std::string_view kTarget = "velno_lib::commands";

// Setters drop the new value when an earlier holder failed; getters answer the empty text.
// True when the stored text changed (what the popup page must be told of).
bool replace_changed_text(Guarded<std::string>& slot, std::string value) {
  auto guard = slot.lock();
  if (guard.was_poisoned() || *guard == value) return false;
  *guard = std::move(value);
  return true;
}

std::string copy_text(Guarded<std::string>& slot) {
  auto guard = slot.lock();
  return guard.was_poisoned() ? std::string{} : *guard;
}

// The text argument `json` of a popup setter, or nullopt once the refusal is answered. Both
// texts are copied on every poll of the popup page, so their size is bounded.
std::optional<std::string> bounded_json_arg(Call& call, std::size_t limit) {
  auto text = text_arg(call, "json");
  if (!text) {
    call.answer_layer_text(text.error().text);
    return std::nullopt;
  }
  if (text->size() > limit) {
    std::string refusal = "invalid args `json` for command `";
    refusal += call.name();
    refusal += "`: the text is larger than the limit of ";
    refusal += std::to_string(limit);
    refusal += " bytes";
    call.answer_layer_text(refusal);
    return std::nullopt;
  }
  return std::move(*text);
}

}  // namespace

void ping(Call& call) {
  log::debug(kTarget, "ping invoked");
  call.answer_text("pong");
}

void app_version(Call& call) { call.answer_text(VELNO_VERSION); }

void user_data_dir(Call& call) {
  auto dir = app_data_dir();
  if (!dir) return call.answer_error(dir.error());
  // UTF-8 on every platform; the JSON writer replaces bytes that are not UTF-8 with U+FFFD.
  call.answer_text(file_ops::path_text(*dir));
}

void popup_show(Call& call, AppHandle& app) {
  popup::show_popup(app);
  call.answer_null();
}

void popup_hide(Call& call, AppHandle& app) {
  popup::hide_popup(app);
  call.answer_null();
}

void popup_set_config(Call& call, const SharedState& state, runtime::Runtime& runtime) {
  auto store = state.get<popup::PopupConfigStore>();
  if (!store) return call.answer_layer_text(missing_state_text(call.name()));
  auto text = bounded_json_arg(call, kMaxPopupConfigBytes);
  if (!text) return;
  if (replace_changed_text(store->text, std::move(*text))) {
    popup::nudge_popup_per_frame(runtime, popup::NudgeKind::config);
  }
  call.answer_null();
}

void popup_get_config(Call& call, const SharedState& state) {
  auto store = state.get<popup::PopupConfigStore>();
  if (!store) return call.answer_layer_text(missing_state_text(call.name()));
  call.answer_text(copy_text(store->text));
}

void popup_audio_level(Call& call) {
  const float level = audio::input_level().load(std::memory_order_relaxed);
  if (!std::isfinite(level)) return call.answer_null();
  call.answer_json(json::format_shortest(level));
}

void popup_processing(Call& call) { call.answer_bool(popup::processing_flag().load()); }

void popup_hovering(Call& call) { call.answer_bool(popup::hovering_flag().load()); }

void popup_set_zones(Call& call, Guarded<std::vector<double>>& zones) {
  auto numbers = number_list_arg(call, "zones");
  if (!numbers) return call.answer_layer_text(numbers.error().text);
  {
    auto guard = zones.lock();
    if (!guard.was_poisoned()) *guard = std::move(*numbers);
  }
  popup::wake_hover_tracker();
  call.answer_null();
}

void popup_set_notice(Call& call, Guarded<std::string>& notice, runtime::Runtime& runtime) {
  auto text = bounded_json_arg(call, kMaxPopupNoticeBytes);
  if (!text) return;
  if (replace_changed_text(notice, std::move(*text))) {
    popup::nudge_popup_per_frame(runtime, popup::NudgeKind::notice);
  }
  call.answer_null();
}

void popup_get_notice(Call& call, Guarded<std::string>& notice) { call.answer_text(copy_text(notice)); }

void show_notification(AppHandle& app, std::string_view body) {
  if (auto shown = app.notifier.show("Velno", body); !shown) {
    log::warn(kTarget, "failed to show notification", {log::value("error", shown.error())});
  }
}

void show_main_window(platform::WindowHost& windows) {
  if (!windows.has_window("main")) return;
  (void)windows.show("main");
  (void)windows.unminimize("main");
  (void)windows.focus("main");
}

void popup_open_app(Call& call, platform::WindowHost& windows) {
  show_main_window(windows);
  call.answer_null();
}

}  // namespace velno::commands
