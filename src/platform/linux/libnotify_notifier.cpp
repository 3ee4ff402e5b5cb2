/*
 * Shows desktop notifications, initialising libnotify lazily under the mutex on the first show and
 * calling notify_uninit in the destructor only if that happened. Notification objects and errors
 * are released by unique_ptr deleters on every return path.
 */
#include "platform/linux/libnotify_notifier.hpp"

#include <libnotify/notify.h>

#include <memory>

namespace velno::platform {

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using NotificationPtr = std::unique_ptr<NotifyNotification, GObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace

LibnotifyNotifier::~LibnotifyNotifier() {
  std::lock_guard lock{mutex_};
  if (initialised_) notify_uninit();
}

tl::expected<void, std::string> LibnotifyNotifier::show(std::string_view title, std::string_view body) {
  std::lock_guard lock{mutex_};
  // A failed init leaves initialised_ false, so the next show tries again.
  if (!initialised_) {
    if (!notify_init(app_name_.c_str())) return tl::unexpected{std::string{"notify_init failed"}};
    initialised_ = true;
  }
  const std::string summary{title};
  const std::string text{body};
  NotificationPtr notification{notify_notification_new(summary.c_str(), text.c_str(), nullptr)};
  if (!notification) return tl::unexpected{std::string{"notify_notification_new failed"}};
  GError* raw_error = nullptr;
  const gboolean shown = notify_notification_show(notification.get(), &raw_error);
  // Wrapped before the check so the GError is freed whether or not the show failed.
  ErrorPtr error{raw_error};
  if (!shown) {
    return tl::unexpected{error ? std::string{error->message} : std::string{"notify_notification_show failed"}};
  }
  return {};
}

}  // namespace velno::platform
