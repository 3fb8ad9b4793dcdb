// The baseline for the window's start-up: a bare GTK window with a WebKitGTK view on a static
// file, nothing else. After the load it runs the given script and prints every title change to
// stderr, as the launcher's window does with LUMO_DEBUG, so both are timed the same way.
// Usage: bench_bare_window <page.html> <script.js>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string g_script;

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || g_script.empty()) return;
  webkit_web_view_evaluate_javascript(view, g_script.c_str(), static_cast<gssize>(g_script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  g_script.clear();
}

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  const gchar* title = webkit_web_view_get_title(view);
  if (title != nullptr && *title != '\0') std::fprintf(stderr, "[bare] window: title: %s\n", title);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_bare_window <page.html> <script.js>\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  g_script = text.str();
  const std::string uri = std::string("file://") + argv[1];
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1040, 700);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
