#include "inject/report.hpp"

#include <string_view>
#include <utility>

#include "common/utf8.hpp"
#include "inject/paste_queue.hpp"
#include "log.hpp"

namespace velno::inject {
namespace {

// The paste is one step of the dictation task, whose lines carry its target.
constexpr std::string_view kTarget = "velno_lib::commands";

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += utf8::code_point_step(text, i)) ++count;
  return count;
}

void notify_user(const Notify& notify, std::string body) {
  if (notify) notify(std::string{kNotificationTitle}, std::move(body));
}

/// The advice has to be true where the text is waiting: a terminal does not paste on Ctrl+V, and
/// a window that has not answered its Ctrl+V yet may still paste by itself (twice, if the person
/// pastes too).
std::string_view left_on_clipboard_notice(const PasteResult& result) {
  if (result.undelivered == Undelivered::kept_aside) {
    return "Este dictado no se ha pegado: la ventana activa aún no ha pegado el anterior. Puedes copiarlo desde el "
           "Historial.";
  }
  if (result.undelivered == Undelivered::kept_aside_for_application) {
    return "Este dictado no se ha pegado: otra ventana de la misma aplicación aún no ha pegado el anterior. Puedes "
           "copiarlo desde el Historial.";
  }
  switch (result.paste_key) {
    case PasteKey::ctrl_shift_v:
      return "Texto copiado al portapapeles. Pégalo con Ctrl+Mayús+V (la terminal no admite el pegado automático de "
             "este texto).";
    case PasteKey::terminal_other:
      return "Texto copiado al portapapeles. Pégalo con la opción de pegar de tu terminal (la terminal no admite el "
             "pegado automático de este texto).";
    case PasteKey::primary_selection:
      return "Texto copiado. Pégalo en la terminal con Mayús+Insert o con el botón central del ratón (la terminal no "
             "admite el pegado automático de este texto).";
    case PasteKey::yank:
      return "Texto copiado al portapapeles. Pégalo con C-y (la ventana activa no admite el pegado automático de "
             "este texto).";
    case PasteKey::ctrl_v: break;
  }
  if (result.undelivered == Undelivered::ignored) {
    // It took the keys and did nothing with them: told to press them, the person would repeat
    // whatever they do there (Emacs scrolls).
    return "Texto copiado al portapapeles. La ventana activa no pega con Ctrl+V: pégalo con su propia opción de "
           "pegar.";
  }
  if (result.undelivered == Undelivered::unanswered) {
    return "Texto copiado al portapapeles. La ventana activa aún no ha respondido: si no aparece en unos segundos, "
           "pégalo con Ctrl+V.";
  }
  return "Texto copiado al portapapeles. Pégalo con Ctrl+V (la ventana activa no aceptó el pegado automático).";
}

}  // namespace

void report_paste_outcome(const runtime::Joined<Result<PasteResult>>& outcome, std::size_t char_count,
                          const Notify& notify) {
  const auto count = log::value("char_count", std::uint64_t{char_count});
  if (!outcome) {
    log::warn(kTarget, "paste worker join failed", {log::value("error", outcome.error().description)});
    notify_user(notify, "Error interno al pegar el texto.");
    return;
  }
  if (!*outcome) {
    log::warn(kTarget, "paste failed", {log::error(outcome->error())});
    notify_user(notify, "No se pudo acceder al portapapeles para pegar el texto.");
    return;
  }
  switch ((*outcome)->outcome) {
    case InjectOutcome::pasted: log::info(kTarget, "transcript pasted", {count}); return;
    case InjectOutcome::typed: log::info(kTarget, "transcript typed via Unicode fallback", {count}); return;
    case InjectOutcome::left_on_clipboard:
      if ((*outcome)->undelivered == Undelivered::kept_aside ||
          (*outcome)->undelivered == Undelivered::kept_aside_for_application) {
        log::info(kTarget, "transcript kept aside", {count});
      } else {
        log::info(kTarget, "transcript left on clipboard", {count});
      }
      notify_user(notify, std::string{left_on_clipboard_notice(**outcome)});
      return;
  }
}

runtime::Task<void> paste_and_report(runtime::Runtime& runtime, Injector& injector, std::string text, Notify notify) {
  const std::size_t char_count = count_chars(text);
  const auto outcome = co_await injector.queue().paste(runtime, std::move(text));
  report_paste_outcome(outcome, char_count, notify);
}

}  // namespace velno::inject
