// Loaded into the web processes of Velno's views (webkit_bridge names its folder). WebKitGTK
// looks its plural texts up ("Use at least %d characters", a form validation message) with
// ngettext in the process's default text domain, where no catalogue is bound, so they stay
// English in every language; making WebKitGTK's own catalogue the default domain lets them
// follow the language like its other texts. Remove once WebKitGTK names its domain there.
#include <libintl.h>
#include <webkit2/webkit-web-extension.h>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* /*extension*/) {
  textdomain("WebKitGTK-4.1");
}
