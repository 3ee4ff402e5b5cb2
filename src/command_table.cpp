/*
 * A fixed, compile-time description of the interface that pages call. It lists each command with
 * its sync or async mode, its arguments with their JSON keys and types, and its answer form. It
 * also lists the record, enumeration and tagged types that those refer to, and the events that are
 * emitted. A TypeRef is either a scalar kind, a wrapper that points at another namespace-scope
 * TypeRef, or a bare name that find_type resolves against kTypes. The public functions only hand
 * out spans over these constant arrays or scan them linearly, and nothing here is ever written
 * after compilation.
 */
#include "command_table.hpp"

#include <algorithm>

namespace velno::commands {
namespace {

// ---- Types -------------------------------------------------------------------------------------

namespace ty {
// A named reference carries no inner type, only a name; it is resolved by find_type, so the name
// must equal a name in kTypes exactly.
constexpr TypeRef named(std::string_view name) { return TypeRef{TypeKind::named, nullptr, name}; }

// Scalar kinds need no inner reference, so only the kind is set.
constexpr TypeRef text{TypeKind::text};
constexpr TypeRef boolean{TypeKind::boolean};
constexpr TypeRef u16{TypeKind::u16};
constexpr TypeRef u32{TypeKind::u32};
constexpr TypeRef u64{TypeKind::u64};
constexpr TypeRef i64{TypeKind::i64};
constexpr TypeRef f32{TypeKind::f32};
constexpr TypeRef f64{TypeKind::f64};
constexpr TypeRef unit{TypeKind::unit};

// Nullable and list wrappers store the address of another constant in this namespace; those
// constants have static storage, so the pointers stay valid for the whole run and nest to any
// depth.
constexpr TypeRef nullable_text{TypeKind::nullable, &text};
constexpr TypeRef nullable_boolean{TypeKind::nullable, &boolean};
constexpr TypeRef nullable_u32{TypeKind::nullable, &u32};
constexpr TypeRef nullable_u64{TypeKind::nullable, &u64};
constexpr TypeRef nullable_i64{TypeKind::nullable, &i64};
constexpr TypeRef nullable_f32{TypeKind::nullable, &f32};
constexpr TypeRef list_text{TypeKind::list, &text};
constexpr TypeRef list_f64{TypeKind::list, &f64};

// The failure type of every or_payload answer, matching the {"kind","message"} object that
// Call::answer_error sends.
constexpr TypeRef app_error_payload = named("AppErrorPayload");
constexpr TypeRef recording_result = named("RecordingResult");
constexpr TypeRef toggle_outcome = named("ToggleOutcome");
constexpr TypeRef capture_snapshot = named("CaptureSnapshot");
// recording_status answers through this wrapper, so an idle worker shows up as JSON null rather
// than as a snapshot with zero fields.
constexpr TypeRef nullable_capture_snapshot{TypeKind::nullable, &capture_snapshot};
constexpr TypeRef audio_device = named("AudioDevice");
constexpr TypeRef list_audio_device{TypeKind::list, &audio_device};
constexpr TypeRef transcription_result = named("TranscriptionResult");
constexpr TypeRef provider = named("Provider");
constexpr TypeRef nullable_provider{TypeKind::nullable, &provider};
constexpr TypeRef recording_metadata = named("RecordingMetadata");
constexpr TypeRef list_recording_metadata{TypeKind::list, &recording_metadata};
constexpr TypeRef recording_status = named("RecordingStatus");
constexpr TypeRef recording_stats = named("RecordingStats");
constexpr TypeRef recording_stats_global = named("RecordingStatsGlobal");
constexpr TypeRef day_count = named("DayCount");
constexpr TypeRef list_day_count{TypeKind::list, &day_count};
constexpr TypeRef note = named("Note");
constexpr TypeRef list_note{TypeKind::list, &note};
constexpr TypeRef settings = named("Settings");
constexpr TypeRef theme = named("Theme");
constexpr TypeRef session_info = named("SessionInfo");
constexpr TypeRef profile = named("Profile");
constexpr TypeRef profile_trait = named("ProfileTrait");
constexpr TypeRef list_profile_trait{TypeKind::list, &profile_trait};
constexpr TypeRef preference = named("Preference");
constexpr TypeRef list_preference{TypeKind::list, &preference};
constexpr TypeRef preference_input = named("PreferenceInput");
constexpr TypeRef dictionary_entry = named("DictionaryEntry");
constexpr TypeRef list_dictionary_entry{TypeKind::list, &dictionary_entry};
constexpr TypeRef dictionary_input = named("DictionaryInput");
constexpr TypeRef injection = named("Injection");
constexpr TypeRef list_injection{TypeKind::list, &injection};
constexpr TypeRef injection_input = named("InjectionInput");
constexpr TypeRef injection_patch = named("InjectionPatch");
constexpr TypeRef history_page = named("HistoryPage");
constexpr TypeRef history_item = named("HistoryItem");
constexpr TypeRef list_history_item{TypeKind::list, &history_item};
constexpr TypeRef history_stats = named("HistoryStats");
constexpr TypeRef history_day = named("HistoryDay");
constexpr TypeRef list_history_day{TypeKind::list, &history_day};
}  // namespace ty

// ---- Commands ----------------------------------------------------------------------------------

constexpr bool kSync = false;
// The mode column of each command row; is_async returns it unchanged, so start_capture reports
// true and ping reports false.
constexpr bool kAsync = true;

// Only the address of `type` is kept, so it must outlive the table; every call below passes a
// namespace-scope constant of ty. Two-word names pass a camelCase key, for example "device_name"
// with "deviceName".
constexpr ArgumentDescription arg(std::string_view name, std::string_view key, const TypeRef& type) {
  return ArgumentDescription{name, key, &type};
}
// One-word names travel unchanged; only two-word names need an explicit camelCase key.
constexpr ArgumentDescription arg(std::string_view name, const TypeRef& type) { return arg(name, name, type); }

// The fold assigns each argument in order while bumping count, so args(arg("id", ty::text),
// arg("pref", ty::preference_input)) yields count 2 with "id" first. The cap of three matches the
// fixed slots, and history_list uses all three.
template <typename... Arguments>
constexpr ArgumentList args(Arguments... arguments) {
  static_assert(sizeof...(Arguments) <= 3, "ArgumentList holds at most three arguments");
  ArgumentList list;
  ((list.items[list.count++] = arguments), ...);
  return list;
}

// A plain answer has no failure type, so the command is described as one that always succeeds.
constexpr AnswerDescription always(const TypeRef& type) { return AnswerDescription{AnswerForm::plain, &type}; }
// Commands described this way send no answer value at all, such as popup_show and popup_set_zones.
constexpr AnswerDescription no_answer() { return AnswerDescription{AnswerForm::none}; }
// The failure side is the AppErrorPayload record, matching Call::answer_error.
constexpr AnswerDescription or_payload(const TypeRef& type) {
  return AnswerDescription{AnswerForm::with_error, &type, &ty::app_error_payload};
}
// The failure is the error's message as a bare JSON string.
constexpr AnswerDescription or_message(const TypeRef& type) {
  // Only popup_dictate in the table uses this form; its failure is described as plain text,
  // matching Call::answer_error_message.
  return AnswerDescription{AnswerForm::with_error, &type, &ty::text};
}

// One initializer per command, in registration order: name, mode, page arguments, answer, text.
// clang-format off
constexpr CommandDescription kCommands[] = {
    {"ping", kSync, {}, always(ty::text), ""},
    {"app_version", kSync, {}, always(ty::text), ""},
    {"start_capture", kAsync, args(arg("language", ty::nullable_text)), or_payload(ty::text), ""},
    {"stop_capture", kAsync, {}, or_payload(ty::recording_result), ""},
    {"toggle_capture", kAsync, args(arg("language", ty::nullable_text)), or_payload(ty::toggle_outcome),
     " The toggle of the main window's record button. It never transcribes on its\n"
     " own, so that no paste can land in the application's own window: the user\n"
     " starts the transcription by hand."},
    {"recording_status", kAsync, {}, or_payload(ty::nullable_capture_snapshot), ""},
    {"hotkey_status", kSync, {}, always(ty::boolean),
     " Whether the dictation shortcut is registered with the system right now."},
    {"hotkey_paused", kSync, {}, always(ty::boolean),
     " Whether the user has paused the global shortcuts by hand, from the title\n"
     " bar's mute button or from the tray menu. Independent of `hotkey_status`,\n"
     " which tells whether the system holds them registered at this moment."},
    {"set_hotkey_paused", kAsync, args(arg("paused", ty::boolean)), or_payload(ty::boolean),
     " Switches the pause of the global shortcuts on or off in one place: pausing\n"
     " unregisters them from the system, resuming registers them again. A capture\n"
     " that runs when the pause starts is stopped so that it is not left hanging.\n"
     " Emits \"hotkey-status-changed\" so that every listening view (title bar,\n"
     " tray) refreshes."},
    {"list_audio_devices", kAsync, {}, or_payload(ty::list_audio_device),
     " Lists the available audio input devices (enumerated on the audio thread)."},
    {"start_input_monitor", kAsync, args(arg("device_name", "deviceName", ty::nullable_text)), or_payload(ty::unit),
     " Opens the microphone only to measure its level, without recording, so that\n"
     " the onboarding's microphone test shows a live meter and lets the user\n"
     " choose a device through the native audio input instead of the page's own\n"
     " media access. No device name means the system's default input. The level\n"
     " is read with `popup_audio_level` (the same process-wide `input_level`)."},
    {"stop_input_monitor", kAsync, {}, or_payload(ty::unit),
     " Closes the level monitor opened by `start_input_monitor`."},
    {"transcribe_recording", kAsync, args(arg("uuid", ty::text)), or_payload(ty::transcription_result), ""},
    {"retry_transcription", kAsync, args(arg("uuid", ty::text)), or_payload(ty::transcription_result),
     " Retries a failed transcription, or transcribes an already sent recording\n"
     " again, through the service: the same road as `transcribe_recording`. The\n"
     " service, not the client, chooses the provider."},
    {"delete_recording", kAsync, args(arg("uuid", ty::text)), or_payload(ty::unit),
     " Deletes the recording's WAV file and its JSON sidecar. A recording that is\n"
     " being captured at that moment is not stopped, and the pages must not offer\n"
     " to delete it. Idempotent: files that are already gone are no error."},
    {"list_recordings_today", kAsync, {}, or_payload(ty::list_recording_metadata),
     " Today's sidecars, newest `captured_at` first: the list that the home view\n"
     " shows under \"Hoy\". An empty list when there is no recording today yet."},
    {"recording_stats_today", kAsync, {}, or_payload(ty::recording_stats),
     " The day's statistics (words, words per minute, streak). Words are\n"
     " characters divided by 5; the streak walks back day by day from today over\n"
     " consecutive days with at least one sent recording, with a safety cap of\n"
     " 365 days."},
    {"recording_stats_global", kAsync, {}, or_payload(ty::recording_stats_global),
     " Aggregates every sidecar of the history into totals and a daily series,\n"
     " walking the folders on the blocking pool. The walk grows with the number\n"
     " of recordings (noticeable at thousands; normal use adds tens a day)."},
    {"user_data_dir", kSync, {}, or_payload(ty::text),
     " The absolute path of the application's root folder for the current user\n"
     " (\"Velno\" in the roaming application-data folder); the pages open it with\n"
     " the opener service from the settings and help views."},
    {"user_recordings_dir", kAsync, {}, or_payload(ty::text),
     " The absolute path of the signed-in account's recordings folder (below\n"
     " the application's root folder), whether or not it exists yet; the\n"
     " privacy tab of the settings names it."},
    {"list_recording_dates", kAsync, {}, or_payload(ty::list_text),
     " Every date folder (year, month and day joined by hyphens) that holds at\n"
     " least one recording, newest first; the inbox view shows them as\n"
     " collapsible sections."},
    {"list_recordings_for_date", kAsync, args(arg("date", ty::text)), or_payload(ty::list_recording_metadata),
     " The recordings of one date, newest `captured_at` first. The argument has\n"
     " the form of the folder names that `list_recording_dates` answers; a date\n"
     " without a folder answers an empty list, not an error."},
    {"list_notes", kAsync, {}, or_payload(ty::list_note),
     " Lista todas las notas del bloc integrado, ordenadas DESC por created_at."},
    {"save_note", kAsync, args(arg("content", ty::text)), or_payload(ty::note),
     " Creates a note with the given content, stores it as Markdown and answers\n"
     " the `Note` with its `id` and `created_at` set."},
    {"delete_note", kAsync, args(arg("id", ty::text)), or_payload(ty::unit),
     " Borra una nota por id (nombre del fichero sin extensión). Idempotente."},
    {"get_settings", kSync, {}, or_payload(ty::settings), ""},
    {"update_settings", kSync, args(arg("new_settings", "newSettings", ty::settings)), or_payload(ty::settings),
     " Replaces the whole settings object, persists it, re-registers the global\n"
     " shortcut when it changed and brings the system's autostart entry in line\n"
     " when it changed. An invalid shortcut text is rejected with a typed error\n"
     " before anything changes, so that the application never ends up without a\n"
     " working shortcut."},
    {"auth_signup", kAsync, args(arg("email", ty::text), arg("password", ty::text)), or_payload(ty::unit), ""},
    {"auth_login", kAsync, args(arg("email", ty::text), arg("password", ty::text)), or_payload(ty::session_info), ""},
    {"auth_logout", kAsync, {}, or_payload(ty::unit), ""},
    {"auth_recover", kAsync, args(arg("email", ty::text)), or_payload(ty::unit), ""},
    {"auth_complete_onboarding", kAsync, {}, or_payload(ty::unit),
     " Marks the account's onboarding as completed (the pages call it at the end\n"
     " of the flow). On an answer 401 of the service it refreshes the session and\n"
     " tries once more. Updates the session in memory and emits\n"
     " \"session-changed\" so that the onboarding gate closes."},
    {"session_status", kAsync, {}, or_payload(ty::session_info),
     " The session state at start-up or whenever the pages ask: the session in\n"
     " memory when there is one, else an attempt to rebuild it by refreshing with\n"
     " the stored token. Having no valid session is no error: the answer then has\n"
     " `logged_in` false."},
    {"personalization_get_profile", kAsync, {}, or_payload(ty::profile),
     " The user's profile, in Markdown; an empty text when none exists yet."},
    {"personalization_set_profile", kAsync, args(arg("body", ty::text)), or_payload(ty::unit),
     " Crea o reescribe el perfil del usuario."},
    {"personalization_list_profile_traits", kAsync, {}, or_payload(ty::list_profile_trait),
     " Rasgos que el destilador ha aprendido del perfil (solo lectura)."},
    {"personalization_delete_profile_trait", kAsync, args(arg("id", ty::text)), or_payload(ty::unit),
     " Borra un rasgo del perfil por id (corregir lo aprendido mal)."},
    {"personalization_reset_profile", kAsync, {}, or_payload(ty::unit),
     " Reinicia el perfil: borra TODOS los rasgos aprendidos."},
    {"personalization_list_preferences", kAsync, {}, or_payload(ty::list_preference),
     " Lista las preferencias del usuario (INDICACIONES manuales, editables por item)."},
    {"personalization_create_preference", kAsync, args(arg("pref", ty::preference_input)), or_payload(ty::text),
     " Crea una preferencia. Devuelve su id."},
    {"personalization_update_preference", kAsync, args(arg("id", ty::text), arg("pref", ty::preference_input)),
     or_payload(ty::unit), " Edita una preferencia por id."},
    {"personalization_delete_preference", kAsync, args(arg("id", ty::text)), or_payload(ty::unit),
     " Borra una preferencia por id."},
    {"personalization_list_dictionary", kAsync, {}, or_payload(ty::list_dictionary_entry),
     " Lista las entradas del diccionario del usuario."},
    {"personalization_create_dictionary", kAsync, args(arg("entry", ty::dictionary_input)), or_payload(ty::text),
     " Crea una entrada de diccionario. Devuelve su id.\n"
     " Si la forma ya existe, responde con un error de conflicto."},
    {"personalization_update_dictionary", kAsync, args(arg("id", ty::text), arg("entry", ty::dictionary_input)),
     or_payload(ty::unit), " Edita una entrada de diccionario por id."},
    {"personalization_delete_dictionary", kAsync, args(arg("id", ty::text)), or_payload(ty::unit),
     " Borra una entrada de diccionario por id."},
    {"personalization_list_injections", kAsync, {}, or_payload(ty::list_injection),
     " Lista las inyecciones del usuario."},
    {"personalization_create_injection", kAsync, args(arg("inj", ty::injection_input)), or_payload(ty::text),
     " Crea una inyección. Devuelve su id."},
    {"personalization_update_injection", kAsync, args(arg("id", ty::text), arg("patch", ty::injection_patch)),
     or_payload(ty::unit), " Edita una inyección por id (parcial)."},
    {"personalization_delete_injection", kAsync, args(arg("id", ty::text)), or_payload(ty::unit),
     " Borra una inyección por id."},
    {"history_list", kAsync, args(arg("limit", ty::u32), arg("before", ty::nullable_text), arg("q", ty::nullable_text)),
     or_payload(ty::history_page), " Página del historial del servidor (cursor + búsqueda)."},
    {"history_stats", kAsync, args(arg("tz", ty::text)), or_payload(ty::history_stats),
     " Agregados de Analíticas calculados por el servidor (días en la tz local)."},
    {"history_delete", kAsync, args(arg("id", ty::text)), or_payload(ty::unit),
     " Borra un dictado del historial del servidor."},
    {"popup_show", kSync, {}, no_answer(), " Shows the pop-up (from the laboratory)."},
    {"popup_hide", kSync, {}, no_answer(), " Hides the pop-up (from the laboratory)."},
    {"popup_set_config", kSync, args(arg("json", ty::text)), no_answer(),
     " Stores the current design config JSON (called by the lab on every change)."},
    {"popup_get_config", kSync, {}, always(ty::text),
     " Returns the current design config JSON (polled by the pop-up window)."},
    // A level that is not finite is answered as null, so the answer is described as nullable.
    {"popup_audio_level", kSync, {}, always(ty::nullable_f32),
     " Live mic peak level (0.0..1.0) — animates the bars with the real voice."},
    {"popup_processing", kSync, {}, always(ty::boolean),
     " True while a dictation is being transcribed; drives the popup's processing\n"
     " look."},
    {"popup_hovering", kSync, {}, always(ty::boolean),
     " True mientras el cursor está sobre el pop-up (el frontend despliega el panel)."},
    {"popup_set_zones", kSync, args(arg("zones", ty::list_f64)), no_answer(),
     " The popup page reports the boxes of its visible content in CSS pixels\n"
     " relative to the window, as one flat list x, y, w, h, x, y, w, h, …\n"
     " Together they form the shaped safe area that keeps the panel open (the\n"
     " cursor may move over all of the content plus a margin)."},
    {"popup_set_notice", kSync, args(arg("json", ty::text)), no_answer(),
     " Sets the current notice or error: the `Notice` JSON, or an empty text to\n"
     " clear it. Called by the design lab's live test and by the real error flow."},
    {"popup_get_notice", kSync, {}, always(ty::text),
     " The current notice or error (JSON, or an empty text), polled by the popup\n"
     " window."},
    {"popup_dictate", kAsync, {}, or_message(ty::unit),
     " Starts a dictation from the panel's microphone button, as the shortcut\n"
     " does: dictates and pastes where the cursor is. The popup window never takes\n"
     " activation, so the click does not take the focus away from the user's\n"
     " application."},
    {"popup_open_app", kSync, {}, no_answer(), " Abrir/enfocar la ventana principal de la app desde el panel."},
};
// clang-format on

static_assert(std::size(kCommands) == 65);

// ---- Record types ------------------------------------------------------------------------------
// Listed in the order in which the commands above first refer to them; a record's own references
// come right after it.

constexpr FieldDescription kAppErrorPayloadFields[] = {
    {"kind", &ty::text},
    {"message", &ty::text},
};

// clang-format off
constexpr FieldDescription kRecordingResultFields[] = {
    {"uuid", &ty::text},
    {"path", &ty::text},
    {"sidecar_path", &ty::text},
    {"duration_ms", &ty::u64},
    {"sample_rate", &ty::u32},
    {"channels", &ty::u16},
    {"samples_written", &ty::u64},
    {"bytes_written", &ty::u64},
    {"device_name", &ty::text},
    {"wav_sha256", &ty::text},
};
// clang-format on

constexpr FieldDescription kToggleStartedFields[] = {{"uuid", &ty::text}};
// The stopped variant nests the whole RecordingResult under "result" by reference to its name, so
// the record's fields are described once.
constexpr FieldDescription kToggleStoppedFields[] = {{"result", &ty::recording_result}};
// Neither variant has its own documentation. Because ToggleOutcome is described as tagged on
// "kind", each variant's fields sit beside that tag.
constexpr VariantDescription kToggleOutcomeVariants[] = {
    {"started", "", kToggleStartedFields},
    {"stopped", "", kToggleStoppedFields},
};

// Reached only through nullable_capture_snapshot, so a snapshot object exists only while a capture
// runs.
constexpr FieldDescription kCaptureSnapshotFields[] = {
    {"uuid", &ty::text},
    {"elapsed_ms", &ty::u64},
};

// list_audio_devices answers a list of these records.
constexpr FieldDescription kAudioDeviceFields[] = {
    {"name", &ty::text},
    {"is_default", &ty::boolean},
};

// provider refers by name to the Provider enumeration, so its value is one of that enumeration's
// variant names.
constexpr FieldDescription kTranscriptionResultFields[] = {
    {"text", &ty::text,
     " The transcript as it will be pasted — post-LLM-corrected when that\n"
     " pass ran and changed something, otherwise the raw transcript."},
    {"original_text", &ty::nullable_text,
     " The raw transcript before the optional post-LLM correction. `Some`\n"
     " only when post-LLM ran and actually changed the text, so the UI can\n"
     " show the difference."},
    {"provider", &ty::provider},
    {"model", &ty::text},
    {"latency_ms", &ty::u64},
};

// Each variant has only its serialized name and no documentation.
constexpr VariantDescription kProviderVariants[] = {{"groq"}, {"openai"}, {"mistral"}};

// Some fields refer by name to RecordingStatus and the nullable Provider. Only the four transcript
// fields set the trailing fourth member to true.
constexpr FieldDescription kRecordingMetadataFields[] = {
    {"version", &ty::u32},
    {"uuid", &ty::text},
    {"wav_path", &ty::text},
    {"wav_sha256", &ty::text},
    {"device_name", &ty::text},
    {"sample_rate", &ty::u32},
    {"channels", &ty::u16},
    {"sample_format", &ty::text},
    {"duration_ms", &ty::u64},
    {"samples_written", &ty::u64},
    {"bytes_written", &ty::u64},
    {"captured_at", &ty::text},
    {"language", &ty::text},
    {"status", &ty::recording_status},
    {"provider", &ty::nullable_provider},
    {"model", &ty::nullable_text},
    {"transcript_length", &ty::nullable_u64},
    {"transcript", &ty::nullable_text,
     " The full text as delivered to the user after a successful transcription,\n"
     " with the correction and the injections applied when they ran. Absent in\n"
     " sidecars of an older form and until a transcription succeeds.",
     true},
    {"raw_transcript", &ty::nullable_text,
     " The transcriber's raw output before the correction pass. Absent in older\n"
     " sidecars.",
     true},
    {"corrected_transcript", &ty::nullable_text,
     " The output of the correction pass before the injections are applied;\n"
     " equal to `raw_transcript` when no post-processing ran. Absent in older\n"
     " sidecars.",
     true},
    {"transcript_preview", &ty::nullable_text,
     " Legacy: the first 80 characters of the transcribed text, as kept by\n"
     " sidecars of an earlier form instead of `transcript`. Never set any more;\n"
     " kept so that such files are still read.",
     true},
    {"sent_at", &ty::nullable_text},
    {"last_error", &ty::nullable_text},
};

// The three states of a sidecar; stop_running_capture in the capture seam leaves one at "pending".
constexpr VariantDescription kRecordingStatusVariants[] = {{"pending"}, {"sent"}, {"failed"}};

// Worked numbers from the documented rules: a transcript_length of 1500 gives 300 words, and 300
// words over 120,000 ms give 300 × 60,000 ÷ 120,000 = 150 words per minute.
constexpr FieldDescription kRecordingStatsFields[] = {
    {"count", &ty::u32, " Recordings of the date, in any status."},
    {"total_duration_ms", &ty::u64, " Sum of `duration_ms` over the day's recordings."},
    {"total_words", &ty::u64, " Estimated dictated words: `transcript_length` divided by 5."},
    {"avg_wpm", &ty::u32,
     " `total_words` × 60,000 ÷ `total_duration_ms`; 0 when there is no\n"
     " recording or the total duration is 0."},
    {"streak_days", &ty::u32,
     " Consecutive days back from today, today included, with at least one sent\n"
     " recording; 0 when today has none."},
};

// The first four members match RecordingStats. The single streak is split into current and
// longest, and the daily series is a list of DayCount.
constexpr FieldDescription kRecordingStatsGlobalFields[] = {
    {"count", &ty::u32},
    {"total_duration_ms", &ty::u64},
    {"total_words", &ty::u64},
    {"avg_wpm", &ty::u32},
    {"current_streak_days", &ty::u32, " The current streak of consecutive days with at least one sent recording."},
    {"longest_streak_days", &ty::u32, " The longest streak ever seen in the history."},
    {"time_saved_vs_typing_ms", &ty::u64,
     " Estimated time saved against typing at the baseline speed; 0 when the data\n"
     " are not enough or when dictating was slower (possible when the audio holds\n"
     " long silences)."},
    {"words_per_day", &ty::list_day_count,
     " One entry per active day, in ascending date order; the other days are left\n"
     " out (the pages fill the calendar's gaps)."},
};

// count is u32 here, while the service's HistoryDay describes the same member as u64.
constexpr FieldDescription kDayCountFields[] = {
    {"date", &ty::text},
    {"words", &ty::u64},
    {"duration_ms", &ty::u64},
    {"count", &ty::u32},
};

// delete_note takes the id from this record as its "id" argument.
constexpr FieldDescription kNoteFields[] = {
    {"id", &ty::text,
     " Nombre del fichero sin extensión. Sirve como identificador\n"
     " estable de cara al frontend (borrar por id)."},
    {"created_at", &ty::text},
    {"content", &ty::text, " Contenido sin el frontmatter (la parte editable)."},
};

// update_settings takes this whole record under the key "newSettings" and answers it back, and
// get_settings answers the same record. theme refers to the Theme enumeration.
constexpr FieldDescription kSettingsFields[] = {
    {"version", &ty::u32},
    {"hotkey", &ty::text, " Global-shortcut string in the form the global-shortcut service parses."},
    {"input_device", &ty::nullable_text, " Preferred input device name; `None` means the system default."},
    {"language", &ty::text, " ISO-639-1 language code passed to the transcription API."},
    {"autostart", &ty::boolean, " Whether Velno launches with Windows."},
    {"theme", &ty::theme, " Visual theme of the main window. `System` follows `prefers-color-scheme`."},
    {"delete_audio_after_send", &ty::boolean,
     " Si está activo, el .wav se borra automáticamente tras una transcripción\n"
     " exitosa. El sidecar JSON con la transcripción se mantiene. Default\n"
     " `false` — por defecto Velno nunca borra audios. Añadido en Tanda 3."},
    {"audio_retention_days", &ty::nullable_u32,
     " Retención automática de audios en días. `None` (default) = nunca borrar.\n"
     " `Some(n)` = borrar los .wav cuyo `captured_at` sea más antiguo que n\n"
     " días. El sidecar JSON se mantiene siempre. Añadido en Tanda 3."},
    // The default base address is a build setting; naming the constant keeps the description (and
    // the pages' generated bindings) the same for every build.
    {"api_base", &ty::nullable_text,
     " Base de la API del servidor (Arquetipo B). `None` (default) =\n"
     " `DEFAULT_API_BASE`. Override para apuntar a otro entorno (p. ej.\n"
     " un servidor local de pruebas).",
     true},
    {"last_seen_review_version", &ty::u32,
     " Última versión de revisión que el usuario ya ha visto (nota de revisión\n"
     " auto-generada al actualizar). Añadido en Tanda 9.",
     true},
};

// Each of the three variants carries its own documentation text, unlike Provider and
// RecordingStatus.
constexpr VariantDescription kThemeVariants[] = {
    {"light", " Crema + tinta + oliva/terracota."},
    {"dark", " Bosque + crema-oscuro + oliva-osc/terracota-osc."},
    {"system",
     " Follow the operating system (`prefers-color-scheme`). The frontend\n"
     " resolves this to Light or Dark at runtime and updates on OS changes."},
};

// kSessionChangedFields repeats these three names and types, so the "session-changed" event
// carries the same shape that session_status answers.
constexpr FieldDescription kSessionInfoFields[] = {
    {"logged_in", &ty::boolean},
    {"email", &ty::nullable_text},
    {"needs_onboarding", &ty::boolean,
     " `true` si la cuenta aún no ha completado el onboarding → el shell muestra\n"
     " la puerta del onboarding antes de la app."},
};

// A single field. personalization_set_profile takes the bare text as "body" rather than this
// record.
constexpr FieldDescription kProfileFields[] = {
    {"body", &ty::text,
     " At most 8000 characters (the service checks the limit); the empty text is\n"
     " an empty profile."},
};

// vitalidad is described as signed i64, so a negative remaining count can be represented.
constexpr FieldDescription kProfileTraitFields[] = {
    {"id", &ty::text},
    {"observacion", &ty::text, " The observation in prose, in the third person."},
    {"origin", &ty::text, " Who produced the trait (\"distiller\")."},
    {"vitalidad", &ty::i64, " Remaining life cycles; informative only."},
};

// The stored form carries the id; the input form below lacks it, and
// personalization_create_preference answers the new id as text.
constexpr FieldDescription kPreferenceFields[] = {
    {"id", &ty::text},
    {"texto", &ty::text},
};

// Used both to create and, with a separate "id" argument, to update a preference.
constexpr FieldDescription kPreferenceInputFields[] = {
    {"texto", &ty::text},
};

// origin and vitalidad exist only here; DictionaryInput below sends just form and nota.
constexpr FieldDescription kDictionaryEntryFields[] = {
    {"id", &ty::text},
    {"form", &ty::text},
    {"nota", &ty::nullable_text, " What the form is, where it applies and what it is typically confused with."},
    {"origin", &ty::text, " \"user\", \"distiller\" or \"sector\"; set by the service."},
    {"vitalidad", &ty::i64, " Remaining life cycles, managed by the service and only shown."},
};

// nota is nullable, so an entry can be created without a note.
constexpr FieldDescription kDictionaryInputFields[] = {
    {"form", &ty::text},
    {"nota", &ty::nullable_text},
};

// The full rule as listed; enabled exists here but not in InjectionInput, so creation cannot set
// it.
constexpr FieldDescription kInjectionFields[] = {
    {"id", &ty::text},
    {"keyword", &ty::text},
    {"expansion", &ty::text},
    {"enabled", &ty::boolean, " Whether the rule is applied."},
};

// Body of personalization_create_injection, which answers the new id as text.
constexpr FieldDescription kInjectionInputFields[] = {
    {"keyword", &ty::text},
    {"expansion", &ty::text},
};

// Every member is nullable, so one patch may change any subset, including enabled alone.
constexpr FieldDescription kInjectionPatchFields[] = {
    {"keyword", &ty::nullable_text},
    {"expansion", &ty::nullable_text},
    {"enabled", &ty::nullable_boolean},
};

// Paging loop: history_list is first called with "before" null, then with the previous page's
// next_before, until next_before comes back null.
constexpr FieldDescription kHistoryPageFields[] = {
    {"items", &ty::list_history_item},
    {"next_before", &ty::nullable_text,
     " Cursor of the next page (the `created_at` of the last item); null when\n"
     " there are no more."},
};

// status is plain text here, not the RecordingStatus enumeration, and latency_ms is a nullable
// signed i64 instead of u64.
constexpr FieldDescription kHistoryItemFields[] = {
    {"id", &ty::text},
    {"created_at", &ty::text, " RFC 3339, UTC."},
    {"text", &ty::text, " The final text."},
    {"status", &ty::text},
    {"provider", &ty::nullable_text},
    {"model", &ty::nullable_text},
    {"latency_ms", &ty::nullable_i64},
};

// Same member names as RecordingStatsGlobal, but count is u64 and avg_wpm is f64 rather than u32.
constexpr FieldDescription kHistoryStatsFields[] = {
    {"count", &ty::u64},
    {"total_duration_ms", &ty::u64},
    {"total_words", &ty::u64},
    {"avg_wpm", &ty::f64},
    {"current_streak_days", &ty::u32},
    {"longest_streak_days", &ty::u32},
    {"time_saved_vs_typing_ms", &ty::u64},
    {"words_per_day", &ty::list_history_day},
};

// Same members as DayCount, with count widened to u64.
constexpr FieldDescription kHistoryDayFields[] = {
    {"date", &ty::text},
    {"words", &ty::u64},
    {"duration_ms", &ty::u64},
    {"count", &ty::u64},
};

// The helper takes the source file before the documentation, while TypeDescription stores
// documentation before source file; it swaps them so that each table row reads name, file, text.
constexpr TypeDescription record(std::string_view name, std::string_view source_file, std::string_view documentation,
                                 std::span<const FieldDescription> fields) {
  return TypeDescription{name, documentation, source_file, TypeShape::record, fields};
}
// Same argument order as record(); the field span is left empty and the variants fill the values
// slot.
constexpr TypeDescription enumeration(std::string_view name, std::string_view source_file,
                                      std::string_view documentation, std::span<const VariantDescription> values) {
  return TypeDescription{name, documentation, source_file, TypeShape::enumeration, {}, values};
}

// ToggleOutcome is built directly because neither helper sets the tagged shape or the tag member
// name "kind". find_type scans this array in order.
constexpr TypeDescription kTypes[] = {
    record("AppErrorPayload", "src/error",
           " Discriminated payload sent to the frontend on command failure. The `kind`\n"
           " field is a stable machine-readable tag; the `message` is a human-readable\n"
           " description in English (the frontend is responsible for localizing).",
           kAppErrorPayloadFields),
    record("RecordingResult", "src/audio/session",
           " Result returned after a successful capture (sync or actor-driven).", kRecordingResultFields),
    TypeDescription{"ToggleOutcome",
                    " Outcome of a capture toggle, tagged by `kind`: \"started\" with the new\n"
                    " recording's uuid, or \"stopped\" with the finished capture's result.",
                    "src/commands",
                    TypeShape::tagged,
                    {},
                    kToggleOutcomeVariants,
                    "kind"},
    record("CaptureSnapshot", "src/audio/session",
           " Live snapshot of the audio worker's state; absent (null) means idle.", kCaptureSnapshotFields),
    record("AudioDevice", "src/common/types", " An audio input device as the audio input service reports it.",
           kAudioDeviceFields),
    record("TranscriptionResult", "src/common/types",
           " Result returned to the frontend after a successful transcription. It is\n"
           " also the `result` of the \"transcribed\" event.",
           kTranscriptionResultFields),
    enumeration("Provider", "src/common/types",
                " Supported transcription providers.\n"
                "\n"
                " The serialized names are stored in the sidecars that users already\n"
                " hold: never rename them.",
                kProviderVariants),
    record("RecordingMetadata", "src/common/types",
           " Sidecar JSON written next to every captured WAV. Versioned so that later\n"
           " breaking changes can be migrated. It keeps the full dictated text in\n"
           " `transcript`; the log files never carry dictated text. Older sidecars lack\n"
           " `transcript` and carry the legacy `transcript_preview` instead, from which\n"
           " the pages then derive the preview.",
           kRecordingMetadataFields),
    enumeration("RecordingStatus", "src/common/types", "", kRecordingStatusVariants),
    record("RecordingStats", "src/common/types",
           " Usage statistics of one date (as a rule today) plus the current streak, for\n"
           " the right-hand panel of the home view. Words are characters divided by 5, a\n"
           " reasonable average for professional Spanish; the words per minute are\n"
           " derived on every request, never cached.",
           kRecordingStatsFields),
    record("RecordingStatsGlobal", "src/common/types",
           " Aggregates over the whole history, not only today, for the analytics view.\n"
           " One call paints the whole screen, without paging: the payload is one record\n"
           " and at most some hundreds of days. The time saved compares typing the same\n"
           " words at `TYPING_BASELINE_WPM` with the real dictation time: a generous but\n"
           " honest estimate, as most professionals do not sustain 40 words per minute.",
           kRecordingStatsGlobalFields),
    record("DayCount", "src/common/types",
           " Daily granularity of the history: feeds the analytics view's calendar heat\n"
           " map and trend chart. `date` is always year-month-day in the local offset\n"
           " taken at start-up.",
           kDayCountFields),
    record("Note", "src/common/types",
           " Una nota del bloc integrado (6E). El usuario abre Comentarios con el\n"
           " atajo `Ctrl+Shift+Espacio` desde cualquier app y escribe algo: bugs,\n"
           " ideas, lo que sea.\n"
           "\n"
           " Se guarda como un fichero Markdown cuyo nombre sale de la fecha de\n"
           " creación y de un sufijo aleatorio corto.",
           kNoteFields),
    record("Settings", "src/settings",
           " Ajustes del cliente delgado (Arquetipo B). Tras la Fase 5 el cliente solo\n"
           " captura audio y habla con el servidor: no hay proveedor, modelo, modo\n"
           " desarrollador ni memoria local que configurar — esas decisiones viven en\n"
           " el servidor.",
           kSettingsFields),
    enumeration("Theme", "src/common/types",
                " Visual theme preference for the main window. The bubble window stays dark\n"
                " regardless of this setting because it floats over the user's apps and\n"
                " needs consistent contrast (see `BubbleView` doccomment).",
                kThemeVariants),
    record("SessionInfo", "src/api", " Info de sesión expuesta al frontend (gate de login + tarjeta de cuenta).",
           kSessionInfoFields),
    record("Profile", "src/api/models", " The user's profile as free Markdown.", kProfileFields),
    record("ProfileTrait", "src/api/models",
           " A trait that the service has learned from the profile; read-only for the\n"
           " user apart from deleting a wrong one.",
           kProfileTraitFields),
    record("Preference", "src/api/models", " An instruction in prose that the service's corrector obeys.",
           kPreferenceFields),
    record("PreferenceInput", "src/api/models", " Body to create or to edit a preference.", kPreferenceInputFields),
    record("DictionaryEntry", "src/api/models", " An entry of the user's dictionary.", kDictionaryEntryFields),
    record("DictionaryInput", "src/api/models",
           " Body to create or to edit a dictionary entry. It has no `origin`: the\n"
           " service sets the origin of an entry created this way to \"user\".",
           kDictionaryInputFields),
    record("Injection", "src/api/models", " A text shortcut: the keyword is replaced by the expansion.",
           kInjectionFields),
    record("InjectionInput", "src/api/models", " Body to create an injection.", kInjectionInputFields),
    record("InjectionPatch", "src/api/models",
           " Body to edit an injection. Partial: a member that is null leaves the stored\n"
           " value unchanged, so that one patch can rename or re-expand an injection,\n"
           " or only switch it on or off through `enabled`.",
           kInjectionPatchFields),
    record("HistoryPage", "src/api/models", " One page of the service's history.", kHistoryPageFields),
    record("HistoryItem", "src/api/models", " One dictation of the service's history.", kHistoryItemFields),
    record("HistoryStats", "src/api/models",
           " The service's aggregates of the history, with the member names of\n"
           " `RecordingStatsGlobal`.",
           kHistoryStatsFields),
    record("HistoryDay", "src/api/models", " One day of the service's aggregated history.", kHistoryDayFields),
};

// ---- Events ------------------------------------------------------------------------------------

constexpr FieldDescription kRecordingStartedFields[] = {{"uuid", &ty::text}};
// Same shape as ToggleOutcome's stopped variant: the full RecordingResult under "result".
constexpr FieldDescription kRecordingStoppedFields[] = {{"result", &ty::recording_result}};
// The transcription record under "result", the same record that transcribe_recording answers.
constexpr FieldDescription kTranscribedFields[] = {{"result", &ty::transcription_result}};
// Carries the new pause state; set_hotkey_paused answers the same boolean.
constexpr FieldDescription kHotkeyStatusChangedFields[] = {{"paused", &ty::boolean}};
// Mirrors kSessionInfoFields member for member.
constexpr FieldDescription kSessionChangedFields[] = {
    {"logged_in", &ty::boolean},
    {"email", &ty::nullable_text},
    {"needs_onboarding", &ty::boolean},
};

// Each event has its emitted hyphenated name, a CamelCase type name, documentation and payload
// fields; "note-shortcut-pressed" passes {} and so carries no fields.
constexpr EventDescription kEvents[] = {
    {"recording-started", "RecordingStarted", " Emitted right after a capture starts (command or global shortcut).",
     kRecordingStartedFields},
    {"recording-stopped", "RecordingStopped",
     " Emitted right after a capture stops. Carries the full result so the\n"
     " frontend doesn't need a second round-trip.",
     kRecordingStoppedFields},
    {"transcribed", "Transcribed",
     " Emitted after an auto-transcription (shortcut path) completes, so the\n"
     " window — if open — can show the same text that was pasted.",
     kTranscribedFields},
    {"note-shortcut-pressed",
     "NoteShortcutPressed",
     " Emitted when the user presses Ctrl+Shift+Space (the notes shortcut) from\n"
     " anywhere. The frontend listener navigates to the Comentarios view and\n"
     " focuses the editor.",
     {}},
    {"hotkey-status-changed", "HotkeyStatusChanged",
     " Emitted whenever the global-shortcut pause state changes — from the\n"
     " tray menu, from the TitleBar mute button or from any future place.\n"
     " The frontend (TitleBar) listens to refresh the mic icon when the\n"
     " change came from somewhere else (tray). Bloque 7.5.",
     kHotkeyStatusChangedFields},
    {"session-changed", "SessionChanged",
     " Evento emitido cuando cambia la sesión (login/logout/onboarding), para que el\n"
     " shell reaccione sin sondear.",
     kSessionChangedFields},
};

}  // namespace

// A view over the static array; it stays valid for the whole run and is in registration order.
std::span<const CommandDescription> command_table() { return kCommands; }

// The match is exact and case-sensitive: "Ping" is not found. An unknown name gives nullptr, and a
// found name gives a pointer into the static table.
const CommandDescription* find_command(std::string_view name) {
  // 64 names: a linear scan is cheap, and string_view equality checks the length first.
  const auto* found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                   [&](const auto& command) { return command.name == name; });
  return found == std::end(kCommands) ? nullptr : found;
}

// Returns the mode column, true for rows written with kAsync.
bool is_async(const CommandDescription& command) { return command.is_async; }

std::string_view name_of(const CommandDescription& command) { return command.name; }

// The slots hold up to three entries, but only count are filled; first(count) trims the rest,
// giving 3 entries for history_list and an empty span for ping.
std::span<const ArgumentDescription> arguments_of(const CommandDescription& command) {
  return std::span<const ArgumentDescription>{command.arguments.items}.first(command.arguments.count);
}

// The same kTypes array that find_type searches, in the order of first reference.
std::span<const TypeDescription> type_registry() { return kTypes; }

// Resolves a named TypeRef such as "AppErrorPayload" to its description; a name missing from
// kTypes gives nullptr.
const TypeDescription* find_type(std::string_view name) {
  const auto* found =
      std::find_if(std::begin(kTypes), std::end(kTypes), [&](const auto& type) { return type.name == name; });
  return found == std::end(kTypes) ? nullptr : found;
}

// A view over the static event array, in declaration order.
std::span<const EventDescription> event_table() { return kEvents; }

}  // namespace velno::commands
