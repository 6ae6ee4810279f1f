// The floor under the window's start and its memory at rest: a bare web view set up as the window's is (context,
// settings, background, size), loading an empty page, or the page at URI. Writes the wall clock in nanoseconds since
// the epoch to STAMP when the page has loaded, and the page's title to STAMP.title whenever it changes (how a page
// reports a result), then runs until it is ended.
//   bench_bare_webview STAMP [URI]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "shell/context.hpp"
#include "shell/web_setup.hpp"

namespace {

void write_line(const std::string& path, const std::string& text) {
  // Written whole under another name first, so a reader never sees half a line.
  const std::string part = path + ".part";
  if (FILE* f = std::fopen(part.c_str(), "w")) {
    std::fprintf(f, "%s\n", text.c_str());
    std::fclose(f);
    std::rename(part.c_str(), path.c_str());
  }
}

void write_stamp(const char* path) {
  const auto now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  write_line(path, std::to_string(now));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: bench_bare_webview STAMP [URI]\n");
    return 2;
  }
  korvalin::shell::tune_web_engine();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "bench_bare_webview: cannot open the display\n");
    return 1;
  }
  using namespace korvalin::shell;
  const AssetSource no_assets{};
  const AppContext app = generated_context(no_assets);
  const WindowConfig& cfg = app.window;
  WebKitWebContext* context = new_web_context();
  WebKitSettings* settings = new_view_settings(false, gdk_display_get_default());
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  const GdkRGBA background{cfg.background.r / 255.0, cfg.background.g / 255.0, cfg.background.b / 255.0,
                           cfg.background.a / 255.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer stamp) {
                     if (event == WEBKIT_LOAD_FINISHED) write_stamp(static_cast<const char*>(stamp));
                   }),
                   argv[1]);
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer stamp) {
                     const char* title = webkit_web_view_get_title(v);
                     write_line(std::string(static_cast<const char*>(stamp)) + ".title", title != nullptr ? title : "");
                   }),
                   argv[1]);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), std::string(cfg.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), cfg.width, cfg.height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (argc == 3) webkit_web_view_load_uri(view, argv[2]);
  else webkit_web_view_load_html(view, "<!doctype html><html><body></body></html>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
