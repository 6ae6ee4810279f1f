/*
 * Turns GTK's drag signals on the view into "enter", "over", "drop" and "leave" events for the
 * page. GTK hands over the file list asynchronously, so the first motion only requests it and
 * "enter" follows when the data arrives; later motions give "over", and a drop requests the data
 * again. One global state tracks the current drag, so a single view is supported, and the handlers
 * rely on running on the main thread. Drags without a URI list are left to the widget.
 */
#include "shell/drag_drop.hpp"

#include <sstream>
#include <string_view>

namespace korvalin::shell {
namespace {

constexpr const char* kEvent = "korvalin://drag-drop";

struct DragState {
  Shell* shell = nullptr;
  bool active = false;     // a file drag is over the view
  bool dropping = false;   // drag-drop received; the data that follows is the drop
  bool requested = false;  // the paths of the current drag were asked for
  std::vector<std::string> paths;
  int x = 0, y = 0;
  // The id of the pending idle source that may report "leave", or 0 when there is none.
  guint leave_idle = 0;
};

DragState g_drag;

// Clears everything but the shell, which is set once at installation and is needed by the next
// drag.
void reset_drag() {
  Shell* shell = g_drag.shell;
  g_drag = DragState{};
  g_drag.shell = shell;
}

bool carries_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    char* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    const bool uris = name != nullptr && std::string(name) == "text/uri-list";
    g_free(name);
    if (uris) return true;
  }
  return false;
}

void cancel_pending_leave() {
  // The id is cleared together with the source, since removing a source that no longer exists
  // makes GLib complain.
  if (g_drag.leave_idle != 0) {
    g_source_remove(g_drag.leave_idle);
    g_drag.leave_idle = 0;
  }
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  if (!carries_files(context)) return FALSE;
  // A motion after a leave means the drag is still here, so the waiting "leave" is dropped.
  cancel_pending_leave();
  g_drag.x = x;
  g_drag.y = y;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  // `requested` keeps motions that arrive before the data from asking again; they send no event,
  // so "over" cannot come before "enter".
  if (!g_drag.active && !g_drag.requested) {
    g_drag.requested = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  } else if (g_drag.active) {
    emit_drag_drop(*g_drag.shell, "over", {}, x, y);
  }
  return TRUE;
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  if (!carries_files(context)) return FALSE;
  cancel_pending_leave();
  // Set before the request, because on_data uses it to tell a drop from the first hover.
  g_drag.dropping = true;
  g_drag.x = x;
  g_drag.y = y;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint, guint time,
             gpointer) {
  // Data that was not asked for here is left to the other handlers, without stopping the signal.
  if (!g_drag.requested && !g_drag.dropping) return;
  const guchar* raw = gtk_selection_data_get_data(data);
  const gint len = gtk_selection_data_get_length(data);
  const std::string list = raw != nullptr && len > 0 ? std::string(reinterpret_cast<const char*>(raw), len) : "";
  g_drag.paths = uri_list_to_paths(list);
  if (g_drag.dropping) {
    emit_drag_drop(*g_drag.shell, "drop", g_drag.paths, x, y);
    // Success is reported without asking the source to delete its data, so the dragged files stay
    // in place.
    gtk_drag_finish(context, TRUE, FALSE, time);
    reset_drag();
  } else {
    g_drag.active = true;
    emit_drag_drop(*g_drag.shell, "enter", g_drag.paths, x, y);
  }
  // Keeps the widget's own handler from treating the same data as a second drop.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (!carries_files(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // No "enter" was sent, so no "leave" is owed. Clearing `requested` lets the next motion ask
  // again and makes a late answer for this hover be ignored.
  if (!g_drag.active) {
    g_drag.requested = false;
    return;
  }
  // GTK sends "leave" just before "drop": wait a turn of the loop to see whether a drop follows.
  cancel_pending_leave();
  g_drag.leave_idle = g_idle_add(
      [](gpointer) -> gboolean {
        // Cleared first, because the source ends with this call and its id must not be removed
        // later.
        g_drag.leave_idle = 0;
        // When a drop has begun, its data will close the drag, so the state is kept for on_data.
        if (!g_drag.dropping) {
          emit_drag_drop(*g_drag.shell, "leave", {}, 0, 0);
          reset_drag();
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace

std::vector<std::string> uri_list_to_paths(const std::string& uri_list) {
  std::vector<std::string> paths;
  std::istringstream in(uri_list);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    char* host = nullptr;
    char* path = g_filename_from_uri(line.c_str(), &host, nullptr);
    // A file on another machine has no local path.
    const bool local =
        host == nullptr || std::string_view(host) == "localhost" || std::string_view(host) == g_get_host_name();
    if (path != nullptr && local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

void emit_drag_drop(Shell& shell, const std::string& type, const std::vector<std::string>& paths, int x, int y) {
  OutJson payload{{"type", type}};
  // "over" carries the position without the paths, which the page has had with "enter"; "leave"
  // carries neither.
  if (type == "enter" || type == "drop") payload["paths"] = paths;
  if (type != "leave") payload["position"] = OutJson{{"x", x}, {"y", y}};
  shell.queue.post_event(kEvent, to_json_text(payload));
}

void install_drag_drop(Shell& shell, GtkWidget* view) {
  // Set before the handlers are connected, since they use this pointer without checking it.
  g_drag.shell = &shell;
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
}

}  // namespace korvalin::shell
