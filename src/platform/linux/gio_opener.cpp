#include "platform/linux/gio_opener.hpp"

#include <gio/gio.h>

#include <memory>

#include "log.hpp"
#include "platform/linux/launch_environment.hpp"

namespace velno::platform {

namespace {

constexpr std::string_view kTarget = "velno_lib";

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

std::string message_of(const GErrorPtr& error) { return error ? error->message : "unknown GIO error"; }

}  // namespace

Result<void> gio_launch_default(const std::string& uri) {
  // The handler starts with the user's environment, not the one Velno set for its own texts.
  std::unique_ptr<GAppLaunchContext, decltype(&g_object_unref)> context{g_app_launch_context_new(), &g_object_unref};
  for (const auto& [name, value] : environment_to_restore()) {
    if (value) {
      g_app_launch_context_setenv(context.get(), name.c_str(), value->c_str());
    } else {
      g_app_launch_context_unsetenv(context.get(), name.c_str());
    }
  }
  GError* raw_error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &raw_error);
  GErrorPtr error{raw_error};
  if (!launched) return fail(AppError::io_text("open in the default handler: " + message_of(error)));
  return {};
}

Result<void> GioOpener::open_url(std::string_view url) {
  if (auto allowed = check_url(url, scope_); !allowed) {
    log::warn(kTarget, "open URL refused", {log::error(allowed.error())});
    return allowed;
  }
  return launch_(std::string{url});
}

Result<void> GioOpener::open_folder(const std::filesystem::path& folder) {
  auto resolved = resolve_folder_in_scope(folder, scope_);
  if (!resolved) {
    log::warn(kTarget, "open folder refused", {log::error(resolved.error())});
    return fail(resolved.error());
  }
  GError* raw_error = nullptr;
  GText uri{g_filename_to_uri(resolved->c_str(), nullptr, &raw_error)};
  GErrorPtr error{raw_error};
  if (!uri) return fail(AppError::io_text("folder path to URI: " + message_of(error)));
  return launch_(std::string{uri.get()});
}

}  // namespace velno::platform
