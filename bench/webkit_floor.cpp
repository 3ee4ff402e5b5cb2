// The floor under the first screen: a bare GTK window with one web view that loads a one-line
// page, nothing of the application. Prints, in seconds since VELNO_FLOOR_LAUNCHED (the launcher's
// clock just before the exec), when main ran, when GTK was up, when the window was mapped and
// when WebKit finished the load; then quits. Run by bench/webkit-floor.sh.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double launched = 0;

double since_launch() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count() - launched;
}

void mark(const char* what) {
  std::printf("%s %.3f\n", what, since_launch());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const char* origin = std::getenv("VELNO_FLOOR_LAUNCHED");
  if (origin == nullptr) {
    std::fprintf(stderr, "velno-webkit-floor: VELNO_FLOOR_LAUNCHED (seconds since the epoch) is not set\n");
    return 2;
  }
  launched = std::stod(origin);
  mark("main");
  gtk_init(&argc, &argv);
  mark("gtk");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 980, 660);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     mark("mapped");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     mark("loaded");
                     gtk_main_quit();
                   }),
                   nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<body><h1 style=\"font:600 40px Georgia\">Velno.</h1></body>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
