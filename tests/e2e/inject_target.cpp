// The application a paste goes into in the injection end-to-end tests: one window with a
// focused multi-line text view. It prints "focused" once the window has the keyboard focus,
// then "text <hex of the UTF-8 bytes>" after every change of its text, one line each. With
// --ignore-paste its Ctrl+V pastes nothing, as in an editor where that key is another command
// (GTK's --class and --name give it such an editor's names). With --second-window it shows a
// second such window, "velno inject target 2", whose text lines start "text2 ": two windows of
// one process, whose clipboard reads all come from one hidden window.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void on_changed(GtkTextBuffer* buffer, gpointer prefix) {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string line = static_cast<const char*>(prefix);
  static const char digits[] = "0123456789abcdef";
  for (const char* p = text; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    line += digits[byte >> 4];
    line += digits[byte & 0xF];
  }
  g_free(text);
  print_line(line);
}

void on_focus_changed(GObject* window, GParamSpec*, gpointer) {
  static bool reported = false;
  if (!reported && gtk_window_has_toplevel_focus(GTK_WINDOW(window))) {
    reported = true;
    print_line("focused");
  }
}

void ignore_paste(GtkTextView* view, gpointer) { g_signal_stop_emission_by_name(view, "paste-clipboard"); }

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("inject-target: cannot open the display\n", stderr);
    return 1;
  }
  bool ignore = false;
  bool second = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ignore-paste") == 0) ignore = true;
    if (std::strcmp(argv[i], "--second-window") == 0) second = true;
  }
  const auto show = [ignore](const char* title, const char* prefix) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 300);
    GtkWidget* view = gtk_text_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(on_changed),
                     const_cast<char*>(prefix));
    if (ignore) g_signal_connect(view, "paste-clipboard", G_CALLBACK(ignore_paste), nullptr);
    g_signal_connect(window, "notify::has-toplevel-focus", G_CALLBACK(on_focus_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    gtk_window_present(GTK_WINDOW(window));
  };
  if (second) show("velno inject target 2", "text2 ");
  show("velno inject target", "text ");
  gtk_main();
  return 0;
}
