/*
 * Builds the Spanish notification texts for links and folders that were not opened, and wraps the
 * desktop's opener in LinkOpener. A URL is first checked by platform::examine_url against the
 * opener's scope. A refusal becomes a config error that is logged and shown, and inner is never
 * called. Otherwise, and for every folder, the call goes to inner, and only inner's failure leads
 * to a notification through commands::show_notification on the held app handle.
 */
#include "link_opener.hpp"

#include "commands.hpp"
#include "log.hpp"

namespace velno {

namespace {

constexpr std::string_view kTarget = "velno_lib";

std::string_view reason_text(platform::UrlRefusal reason) {
  using platform::UrlRefusal;
  switch (reason) {
    case UrlRefusal::too_long: return "es demasiado largo.";
    case UrlRefusal::malformed: return "no es una dirección válida.";
    case UrlRefusal::scheme_not_allowed: return "Velno solo abre enlaces web, de correo y de teléfono.";
    case UrlRefusal::hidden_characters:
      return "contiene espacios o caracteres invisibles que podrían ocultar adónde lleva.";
    case UrlRefusal::credentials: return "lleva un usuario o una contraseña delante del sitio.";
    case UrlRefusal::international_host:
      return "el nombre del sitio usa caracteres internacionales, que pueden imitar el de otro sitio.";
    case UrlRefusal::mail_link:
      return "el enlace de correo lleva algo más que direcciones, asunto y mensaje, y podría añadir destinatarios.";
    case UrlRefusal::phone_link: return "el número de teléfono no tiene una forma válida.";
  }
  // Reached only by a value outside the listed enumerators, which then reads like a malformed
  // address.
  return "no es una dirección válida.";
}

}  // namespace

// Joins a fixed prefix with the reason's sentence, e.g. too_long gives "No se abrió el enlace: es
// demasiado largo."
std::string refused_link_notice(platform::UrlRefusal reason) {
  std::string body = "No se abrió el enlace: ";
  body += reason_text(reason);
  return body;
}

std::string unopened_link_notice() { return "No se abrió el enlace: ningún programa del sistema pudo abrirlo."; }

std::string unopened_folder_notice(FolderFailure failure) {
  switch (failure) {
    case FolderFailure::missing: return "No se abrió la carpeta: ya no está en tu equipo.";
    case FolderFailure::outside_scope: return "No se abrió la carpeta: Velno solo abre sus propias carpetas.";
    // no_program leaves the switch so it shares the closing text with any unlisted value.
    case FolderFailure::no_program: break;
  }
  return "No se abrió la carpeta: ningún programa del sistema pudo abrirla.";
}

Result<void> LinkOpener::open_folder(const std::filesystem::path& folder) {
  auto opened = inner_.open_folder(folder);
  if (opened) return opened;
  // The desktop's opener logs its own refusals; a failed launch is logged here.
  if (opened.error().kind() != ErrorKind::config)
    log::warn(kTarget, "open folder failed", {log::error(opened.error())});
  // The error_code overload of is_directory reports trouble through ec instead of throwing; such
  // trouble counts as not a directory, and so as missing.
  std::error_code ec;
  FolderFailure failure = FolderFailure::no_program;
  // Missing takes precedence: a folder gone from disk is reported as missing even when inner
  // refused with a config error. Only an existing folder refused with config reads as
  // outside_scope, and any other failure as no_program.
  if (!std::filesystem::is_directory(folder, ec)) {
    failure = FolderFailure::missing;
  } else if (opened.error().kind() == ErrorKind::config) {
    failure = FolderFailure::outside_scope;
  }
  commands::show_notification(app_, unopened_folder_notice(failure));
  return opened;
}

Result<void> LinkOpener::open_url(std::string_view url) {
  if (auto examined = platform::examine_url(url, scope_); !examined) {
    // The examiner's detail is kept in the returned config error after an opener prefix, while the
    // person sees only the sentence for the refusal reason.
    const AppError refused = AppError::config("opener: " + examined.error().detail);
    log::warn(kTarget, "open URL refused", {log::error(refused)});
    commands::show_notification(app_, refused_link_notice(examined.error().reason));
    return fail(refused);
  }
  auto opened = inner_.open_url(url);
  // The desktop's own refusal or a failed launch (no program for mail links, say): the caller
  // logs it; the person only sees that nothing opened.
  if (!opened) commands::show_notification(app_, unopened_link_notice());
  return opened;
}

}  // namespace velno
