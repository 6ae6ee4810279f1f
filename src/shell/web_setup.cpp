#include "shell/web_setup.hpp"

#include <cstdlib>
#include <filesystem>

#include "platform/known_folders.hpp"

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

WebKitWebContext* new_web_context() {
  const std::string data_dir = webview_data_dir();
  const std::string cache_dir = webview_cache_dir();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  return context;
}

WebKitSettings* new_view_settings(bool automation) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  // Tests read the page's console in the app's own output.
  if (automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  return settings;
}

}  // namespace korvalin::shell
