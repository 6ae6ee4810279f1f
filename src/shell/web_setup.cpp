#include "shell/web_setup.hpp"

#include <cstdlib>
#include <filesystem>

#include "platform/known_folders.hpp"
#include "platform/own_environment.hpp"
#include "shell/gl_renderer.hpp"

namespace korvalin::shell {
namespace {

std::filesystem::path cache_home() {
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c != nullptr && c[0] == '/') return c;
  if (auto h = platform::home_dir()) return *h / ".cache";
  return platform::temp_dir();
}

}  // namespace

std::string webview_data_dir() {
  auto base = platform::local_data();
  return ((base ? *base : platform::temp_dir()) / "Korvalin" / "webview").string();
}

std::string webview_cache_dir() { return (cache_home() / "Korvalin" / "webview").string(); }

void tune_web_engine() {
  // The engine lets its heap grow to up to four times what survived the last full collection before it collects
  // again; with the output of a flood passing through the page that allowance, not the scrollback, set the web
  // process's peak (some 800 MiB for a 128 MiB flood, about 460 MiB at twice). The engine reads its options from
  // the environment of the process, which the web process inherits from ours; shells never see it.
  platform::set_own_variable("JSC_heapGrowthMaxIncrease", "1");
}

WebKitWebContext* new_web_context() {
  const std::string data_dir = webview_data_dir();
  const std::string cache_dir = webview_cache_dir();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  return context;
}

WebKitSettings* new_view_settings(bool automation, GdkDisplay* display) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  // Tests read the page's console in the app's own output.
  if (automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // A software rasterizer (gl_renderer.hpp) draws GL on the CPU: there the page gets no WebGL (xterm's DOM renderer
  // costs less), and the view composites without GL, the web process painting into shared memory the window shows.
  // Composited, each frame went through the rasterizer's thread pool and its shader compiles, and the web process
  // held a GPU painter's caches: about 100 MiB more at rest and most of the CPU of a steady redraw. Asked before the
  // view exists, as the web process settles its way of drawing when it starts.
  if (const auto renderer = gl_renderer(display); renderer && is_software_renderer(*renderer)) {
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return settings;
}

}  // namespace korvalin::shell
