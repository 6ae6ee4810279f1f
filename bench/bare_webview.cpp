// The floor under the window's start and its memory at rest: a bare web view set up as the window's is (context,
// settings, background, size), loading an empty page, or the page at URI. Writes the wall clock in nanoseconds since
// the epoch to STAMP when the page has loaded, and the page's title to STAMP.title whenever it changes (how a page
// reports a result), then runs until it is ended.
//   bench_bare_webview STAMP [URI [--ptys N PROGRAM ARG...]]
// With --ptys, once the page has loaded, N pseudo-terminals each run PROGRAM, and their output reaches the page the
// way the window's sessions' output does and by nothing more: each terminal read in blocks of the window's size on a
// thread of its own, each block an "ssh-data" event (session ids "0" to "N-1", the bytes in Base64) on the window's
// event queue, delivered in the window's batches through the window's call into the page. No flow control, no
// sessions, no commands: the cost of moving the bytes alone.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pty.hpp"
#include "session/session_events.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/main_queue.hpp"
#include "shell/web_setup.hpp"
#include "util/base64.hpp"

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

constexpr std::size_t kReadBlock = 8192;  // as the window's local sessions read

struct Feed {
  const char* stamp = nullptr;
  WebKitWebView* view = nullptr;
  int count = 0;
  std::vector<std::string> argv;
  bool started = false;
  korvalin::shell::MainQueue queue{[this](std::string batch) { korvalin::shell::deliver_event_batch(view, batch); }};
};

void read_terminal(Feed& feed, std::string id, korvalin::platform::PtyReader reader) {
  std::vector<std::uint8_t> buf(kReadBlock);
  for (;;) {
    auto n = reader.read(buf);
    if (!n || *n == 0) return;
    feed.queue.post_event(
        "ssh-data",
        korvalin::session::DataPayload{id, korvalin::base64_encode(std::span(buf.data(), *n))}.to_json_text());
  }
}

// Starts the terminals; their threads and programs run until the process ends.
void start_feed(Feed& feed) {
  using namespace korvalin::platform;
  feed.started = true;
  for (int i = 0; i < feed.count; ++i) {
    auto pair = open_pty(pty_size(120, 40));
    if (!pair) {
      std::fprintf(stderr, "bench_bare_webview: %s\n", pair.error().c_str());
      std::exit(1);
    }
    auto child = spawn_on_pty(pair->slave, SpawnRequest{feed.argv, environment_with("TERM", "xterm-256color"), {}});
    if (!child) {
      std::fprintf(stderr, "bench_bare_webview: %s\n", child.error().c_str());
      std::exit(1);
    }
    auto reader = pair->master.clone_reader(*child);
    if (!reader) {
      std::fprintf(stderr, "bench_bare_webview: %s\n", reader.error().c_str());
      std::exit(1);
    }
    std::thread(read_terminal, std::ref(feed), std::to_string(i), std::move(*reader)).detach();
    // Kept open for as long as the process runs: releasing the terminal would end its reads.
    new PtyMaster(std::move(pair->master));
    new ChildProcess(std::move(*child));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool fed = argc >= 6 && std::string(argv[3]) == "--ptys";
  if (argc != 2 && argc != 3 && !fed) {
    std::fprintf(stderr, "usage: bench_bare_webview STAMP [URI [--ptys N PROGRAM ARG...]]\n");
    return 2;
  }
  // Lives until the process ends, beside the reader threads that post to its queue.
  auto* feed = new Feed;
  if (fed) {
    feed->count = std::atoi(argv[4]);
    feed->argv.assign(argv + 5, argv + argc);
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
  feed->stamp = argv[1];
  feed->view = view;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto& f = *static_cast<Feed*>(data);
                     if (f.count > 0 && !f.started) start_feed(f);
                     write_stamp(f.stamp);
                   }),
                   feed);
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
  if (argc >= 3) webkit_web_view_load_uri(view, argv[2]);
  else webkit_web_view_load_html(view, "<!doctype html><html><body></body></html>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
