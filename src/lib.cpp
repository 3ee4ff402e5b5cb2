#include "lib.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "api/account_commands.hpp"
#include "api/session.hpp"
#include "app.hpp"
#include "audio/device_commands.hpp"
#include "audio/leftovers.hpp"
#include "audio/retention.hpp"
#include "audio/session.hpp"
#include "audio/store_commands.hpp"
#include "command_table.hpp"
#include "common/guarded.hpp"
#include "common/paths.hpp"
#include "dispatcher.hpp"
#include "events.hpp"
#include "hotkey/dispatch.hpp"
#include "hotkey/registration.hpp"
#include "hotkey/state.hpp"
#include "log.hpp"
#include "notes/note_commands.hpp"
#include "notes/notes.hpp"
#include "pipeline/capture_toggle.hpp"
#include "pipeline/toggle_capture_control.hpp"
#include "pipeline/transcription.hpp"
#include "platform/autostart.hpp"
#include "platform/window_host.hpp"
#include "popup/state.hpp"
#include "popup/window.hpp"
#include "runtime/runtime.hpp"
#include "settings.hpp"
#include "settings_commands.hpp"
#include "shared_state.hpp"
#include "tray.hpp"

namespace velno {

namespace {

constexpr std::string_view kTarget = "velno_lib";

constexpr std::string_view kReviewNote =
    "# Revisión tras la última actualización\n"
    "\n"
    "Si vuelves a ver alguno de estos, marca con una x y añade un comentario:\n"
    "\n"
    "- [ ] Post-LLM responde como chat (\"Hola, soy tu corrector\", \"Como modelo de IA…\")\n"
    "- [ ] Post-LLM parafrasea (\"a seguir\" → \"a continuación\", \"comentar\" → \"mencionar\")\n"
    "- [ ] Asteriscos Markdown en el texto pegado (*énfasis*, **negrita**)\n"
    "- [ ] El portapapeles pega lo que tenías copiado antes en vez de la transcripción\n"
    "- [ ] Voxtral (Mistral) devuelve HTTP 422 (debería estar resuelto al quitar context_bias)\n"
    "- [ ] El sector profesional siembra vocabulario raro o no esperado\n"
    "- [ ] Las inyecciones (Personalización → Bloques → `inyecciones`) no se aplican o se pierden\n"
    "- [ ] La memoria (vocabulario / usuario / estilo) acumula ruido del proceso de desarrollo\n"
    "\n"
    "Otros bugs nuevos:\n"
    "\n"
    "- \n"
    "\n"
    "---\n"
    "\n"
    "**Cambios principales de Tanda 9:**\n"
    "\n"
    "- Quitamos el diccionario que Voxtral recibía (cierra el HTTP 422). El sesgo de vocabulario actúa ahora en el "
    "postprocesado, donde tenemos control total.\n"
    "- Las inyecciones (atajos de texto) viven como un bloque más en Personalización → Bloques → `inyecciones`. Ya no "
    "hay pestaña separada.\n"
    "- Configuración muestra solo lo esencial por defecto. Si quieres elegir proveedor o modelo concreto, activa "
    "\"Mostrar configuración avanzada\" al final de la sección Avanzado.\n"
    "- El post-procesado con LLM está SIEMPRE activado por defecto. Solo se puede desactivar en modo avanzado.\n";

// The review note of this version among the account's notes: one written at an earlier start
// whose record could not be saved. Its heading says which it is, whatever the person ticked.
bool review_note_already_written() {
  auto notes = notes::read_notes();
  if (!notes) return false;
  const std::string_view heading = kReviewNote.substr(0, kReviewNote.find('\n') + 1);
  return std::any_of(notes->begin(), notes->end(), [&](const Note& note) { return note.content.starts_with(heading); });
}

// Step 6: the note lands in the active account's notes folder; with no account yet (as at
// every start) it fails, is logged, and is tried again at the next start. true once written,
// now or at an earlier start (once per version, whether its record was saved or not).
bool write_review_note() {
  if (review_note_already_written()) return true;
  auto note = notes::write_note(kReviewNote);
  if (!note) {
    log::warn(kTarget, "could not create review note", {log::error(note.error())});
    return false;
  }
  log::info(kTarget, "review note generated",
            {log::text("id", note->id), log::value("version", std::uint64_t{kReviewNoteVersion})});
  return true;
}

void warn_if_review_version_unsaved(const Result<void>& saved) {
  if (!saved) log::warn(kTarget, "could not persist last_seen_review_version", {log::error(saved.error())});
}

// Runs the sweep on the blocking pool; the sweep logs its own failure, and a sweep that
// ends abnormally is not logged.
runtime::Task<void> retention_sweep_task(runtime::Runtime& runtime, std::uint32_t days) {
  auto work = [days] { audio::run_retention_sweep(days, SystemTime{std::chrono::system_clock::now()}); };
  (void)co_await runtime.spawn_blocking(std::move(work));
}

// No account is active while setup runs, so its review note and retention sweep always fail
// there. Once per process for each account a session is installed for, run both again.
runtime::Task<void> catch_up_for_account(AppHandle& app) {
  // What a crash or a kill left in the account's folder: interrupted saves and captures.
  auto leftovers = [] { audio::clean_account_leftovers(SystemTime{std::chrono::system_clock::now()}); };
  (void)co_await app.runtime.spawn_blocking(std::move(leftovers));
  auto settings_state = app.state.get<SettingsState>();
  if (!settings_state) co_return;
  std::optional<Settings> settings;
  {
    auto guard = settings_state->lock();
    if (!guard.was_poisoned()) settings = *guard;
  }
  if (!settings) co_return;
  if (settings->last_seen_review_version < kReviewNoteVersion) {
    auto work = [settings_state] {
      if (!write_review_note()) return;
      // Only this field, on the record as it is by now: a change the person made meanwhile
      // stays, and this save is ordered with theirs.
      auto recorded = change_and_save_settings(
          *settings_state,
          [](Settings& current) {
            if (current.last_seen_review_version >= kReviewNoteVersion) return false;
            current.last_seen_review_version = kReviewNoteVersion;
            return true;
          },
          SaveCause::unasked);
      if (!recorded.poisoned) warn_if_review_version_unsaved(recorded.saved);
    };
    (void)co_await app.runtime.spawn_blocking(std::move(work));
  }
  if (settings->audio_retention_days) co_await retention_sweep_task(app.runtime, *settings->audio_retention_days);
}

}  // namespace

void catch_up_when_accounts_sign_in(AppHandle& app) {
  auto session = app.state.get<api::SessionState>();
  if (!session) return;
  auto seen = std::make_shared<Guarded<std::set<std::string>>>();
  session->add_installed_listener([&app, seen](const std::string& account_id, bool) {
    if (!seen->lock()->insert(account_id).second) return;
    app.runtime.spawn(catch_up_for_account(app));
  });
}

std::string_view review_note_text() { return kReviewNote; }

void register_commands(commands::Dispatcher& dispatcher) {
  commands::register_core_commands(dispatcher);
  audio::register_store_commands(dispatcher);
  notes::register_note_commands(dispatcher);
  api::register_account_commands(dispatcher);
  api::register_record_commands(dispatcher);
  audio::register_device_commands(dispatcher);
  pipeline::register_capture_commands(dispatcher);
  pipeline::register_transcription_commands(dispatcher);
  hotkey::register_hotkey_commands(dispatcher);
}

bool events_declared_once() {
  const auto declared = commands::event_table();
  if (declared.size() != events::kAll.size()) return false;
  for (std::size_t i = 0; i < declared.size(); ++i) {
    if (declared[i].name != events::kAll[i]) return false;
    for (std::size_t k = 0; k < i; ++k) {
      if (declared[k].name == declared[i].name) return false;
    }
  }
  return true;
}

void setup_app(AppHandle& app, std::span<const std::string> args, SetupServices services) {
  // 1. The main window, unless started hidden (the autostart entry does that). Show and
  //    focus failures change nothing for the rest of the start.
  const bool minimized = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--minimized"; });
  if (!minimized && app.windows.has_window("main")) {
    (void)app.windows.show("main");
    (void)app.windows.focus("main");
  }

  // 2. The audio worker; failing to start its thread ends the process.
  if (services.audio_input != nullptr) {
    // The popup page and its hover tracker wait for a nudge at idle; a capture's start and end
    // are one.
    audio::AudioWorkerOptions worker_options;
    worker_options.on_capture_change = popup::set_capturing;
    app.state.manage(audio::start_audio_worker(*services.audio_input, std::move(worker_options)));
    // What the shortcuts, the tray and the orderly exit use to reach the capture.
    app.state.manage(std::shared_ptr<CaptureControl>(std::make_shared<pipeline::ToggleCaptureControl>()));
  }
  // 3. Shared state.
  app.state.manage(std::make_shared<hotkey::HotkeyGuard>());
  app.state.manage(std::make_shared<hotkey::PauseState>());
  app.state.manage(std::make_shared<api::SessionState>());
  app.state.manage(std::make_shared<popup::PopupConfigStore>());

  // 4. Settings (logs what it did), 5. autostart in line with them, whatever their source.
  //    A save killed half-way left its temporary file beside them (beside the file their link
  //    leads to, for a link of the person's own), or beside the autostart entry.
  const SystemTime now{std::chrono::system_clock::now()};
  if (auto config = settings_dir()) audio::remove_stale_temp_files(*config, now);
  if (auto linked = linked_settings_file()) audio::remove_stale_temporaries_of(*linked, now);
  if (auto removed = app.autostart.remove_leftovers(audio::leftover_before(now)); !removed) {
    log::warn(kTarget, "could not remove the autostart entry's stale temporaries",
              {log::value("error", removed.error())});
  } else if (*removed > 0) {
    log::info(kTarget, "stale autostart temporaries removed", {log::value("count", std::uint64_t{*removed})});
  }
  Settings settings = load_settings();
  if (!sync_autostart(app.autostart, settings.autostart)) {
    // Logged; the start goes on, and the switch shows what the system has, not what was asked.
    settings.autostart = app.autostart.is_enabled().value_or(settings.autostart);
  }

  // 6. The review note, while it is due.
  if (settings.last_seen_review_version < kReviewNoteVersion && write_review_note()) {
    const Settings read = settings;
    settings.last_seen_review_version = kReviewNoteVersion;
    // Only this member: the rest of the file stays as the person or another Velno left it.
    warn_if_review_version_unsaved(save_settings(settings, SaveCause::unasked, changed_members(read, settings)));
  }

  // 7. Retention sweep, not awaited.
  if (settings.audio_retention_days) {
    app.runtime.spawn(retention_sweep_task(app.runtime, *settings.audio_retention_days));
  }

  // 8. The settings as shared state.
  app.state.manage(std::make_shared<SettingsState>(std::move(settings)));
  catch_up_when_accounts_sign_in(app);
  // The stored session is rebuilt now, while the main page loads: its session_status and its
  // first service calls then find it ready or under way.
  api::start_session_rebuild(app);

  // 9. The events are known to the bus from start-up on (run checked their declaration).

  // 10. The shortcuts, then their watchdog whatever the registration gave.
  if (auto registered = hotkey::register_shortcuts(app); !registered) {
    log::warn(kTarget, "initial global shortcut registration failed", {log::value("error", registered.error())});
  }
  app.runtime.spawn(hotkey::shortcut_watchdog(app));

  // 11. The tray; the process runs on without one.
  if (services.tray != nullptr) {
    std::optional<platform::RgbaImage> icon;
    if (const platform::RgbaImage* own = app.windows.default_icon()) icon = *own;
    if (auto built = tray::build_tray(app, *services.tray, icon); !built) {
      log::warn(kTarget, "tray initialization failed", {log::error(built.error())});
    }
  }

  // 12. The hover task, resting until the popup shows something; the popup window, created and
  //     shown letting clicks through. Nothing is drawn there before a dictation (which creates
  //     and shows it itself), so its window, monitors and drawing can wait for the first screen.
  app.runtime.spawn(popup::popup_hover_tracker(app));
  auto start_popup = [&app] {
    if (auto ensured = popup::ensure_popup_window(app); !ensured) {
      log::warn(kTarget, "popup window creation failed", {log::error(ensured.error())});
    }
    popup::show_popup(app);
  };
  if (services.after_first_screen) {
    services.after_first_screen(std::move(start_popup));
  } else {
    start_popup();
  }
}

void on_second_instance(platform::WindowHost& windows) {
  if (!windows.has_window("main")) return;
  (void)windows.show("main");
  (void)windows.focus("main");
}

void hide_main_on_close(platform::WindowHost& windows, platform::WindowEvent& event) {
  if (event.kind() != platform::WindowEventKind::close_requested || event.label() != "main") return;
  event.prevent_close();
  (void)windows.hide("main");
}

}  // namespace velno
