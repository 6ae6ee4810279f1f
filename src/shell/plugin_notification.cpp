// Notifications: the page's own Notification is WebKit's, pre-granted for our origin; these commands send the same
// kind of desktop notification through the freedesktop notification service. Failures are dropped: a missing
// notification daemon must not disturb the page.
#include <gio/gio.h>

#include "shell/plugins.hpp"

namespace korvalin::shell {
namespace {

struct Note {
  std::string title;
  std::string body;
};

void send_note(Note* note) {
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Note> n(static_cast<Note*>(data));
    GDBusConnection* bus = g_bus_get_finish(res, nullptr);
    if (bus == nullptr) return;
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", "Korvalin", 0u, "", n->title.c_str(), n->body.c_str(), nullptr, nullptr, -1),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_object_unref(bus);
      },
      note);
}

}  // namespace

void notification_plugin(Shell&, std::string_view command, const PluginArgs& args, Responder responder) {
  if (command == "is_permission_granted") return responder.reply(OutJson(true));
  if (command == "request_permission") return responder.reply(OutJson("granted"));
  if (command == "notify") {
    auto options = args.object("options");
    if (!options) return responder.reject(options.error());
    const PluginArgs o("plugin:notification|notify", *options);
    auto title = o.text("title");
    if (!title) return responder.reject(title.error());
    auto body = o.optional_text("body");
    if (!body) return responder.reject(body.error());
    send_note(new Note{std::move(*title), body->value_or("")});
    return responder.reply(ok_null());
  }
  responder.reject(plugin_not_found("notification|" + std::string(command)));
}

}  // namespace korvalin::shell
