// The opener: addresses and paths go to the system's default handler through GIO, never through a shell.
#include <gio/gio.h>

#include "platform/own_environment.hpp"
#include "shell/permissions.hpp"
#include "shell/plugins.hpp"
#include "util/sys_error.hpp"

namespace korvalin::shell {
std::string file_uri(const std::string& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(f);
  std::string s = uri != nullptr ? uri : "";
  g_free(uri);
  g_object_unref(f);
  return s;
}

namespace {

// Works on the path alone, without asking whether the item exists: "/home/u/a.txt" gives
// "/home/u". The root has no parent and gives itself.
std::string parent_folder(const std::string& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  GFile* parent = g_file_get_parent(f);
  char* p = g_file_get_path(parent != nullptr ? parent : f);
  std::string s = p != nullptr ? p : path;
  g_free(p);
  if (parent != nullptr) g_object_unref(parent);
  g_object_unref(f);
  return s;
}

}  // namespace

// The kind is used only in the automation record; otherwise the address alone decides which
// handler starts.
Status open_external_uri(Shell& shell, std::string_view kind, const std::string& uri) {
  if (shell.automation) {
    // Tests must never start programs on the machine: the request is kept for them to read.
    shell.opened.push_back(OutJson{{"kind", std::string(kind)}, {"target", uri}});
    return ok_status();
  }
  // Without a default display the context stays null, which GIO accepts; the handler then starts
  // with the environment of this process unchanged.
  GdkAppLaunchContext* launch = nullptr;
  if (GdkDisplay* display = gdk_display_get_default()) launch = gdk_display_get_app_launch_context(display);
  if (launch != nullptr) {
    // The process's own variables are taken out of the launch context, so the started program does
    // not inherit them.
    for (const auto& name : platform::own_variables())
      g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(launch), name.c_str());
  }
  GError* error = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(launch), &error);
  if (launch != nullptr) g_object_unref(launch);
  if (ok) return ok_status();
  // The text is copied before the error that owns it is freed.
  std::string message = error != nullptr ? error->message : "cannot open " + uri;
  if (error != nullptr) g_error_free(error);
  return err(std::move(message));
}

void opener_plugin(Shell& shell, std::string_view command, const PluginArgs& args, Responder responder) {
  if (command == "open_url") {
    auto url = args.text("url");
    if (!url) return responder.reject(url.error());
    // The scope is checked on the text exactly as the page sent it, before anything is opened or
    // recorded.
    if (!opener_url_allowed(*url)) return responder.reject("Not allowed to open url " + *url);
    if (const int e = c_string_errno(*url)) return responder.reject(os_error_text(e));
    auto st = open_external_uri(shell, "url", *url);
    return st ? responder.reply(ok_null()) : responder.reject(st.error());
  }
  if (command == "open_path" || command == "reveal_item_in_dir") {
    auto path = args.text("path");
    if (!path) return responder.reject(path.error());
    // Checked before the path becomes a C string for GIO, in parent_folder or file_uri.
    if (const int e = c_string_errno(*path)) return responder.reject(os_error_text(e));
    const bool reveal = command == "reveal_item_in_dir";
    // Revealing opens the folder that holds the item.
    const std::string target = reveal ? parent_folder(*path) : *path;
    // Paths take the same way out as addresses, as a file: URI.
    auto st = open_external_uri(shell, reveal ? "reveal" : "path", file_uri(target));
    return st ? responder.reply(ok_null()) : responder.reject(st.error());
  }
  responder.reject(plugin_not_found("opener|" + std::string(command)));
}

}  // namespace korvalin::shell
