#pragma once
// Files dragged onto the window reach the page as its drag-and-drop events ("enter", "over", "drop", "leave")
// with absolute local paths, under the internal event "korvalin://drag-drop".
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "shell/shell_state.hpp"

namespace korvalin::shell {

// The local paths of a text/uri-list: "file:" URIs only, decoded; comments and other schemes are left out.
std::vector<std::string> uri_list_to_paths(const std::string& uri_list);

// Sends one drag-and-drop event to the page.
void emit_drag_drop(Shell& shell, const std::string& type, const std::vector<std::string>& paths, int x, int y);

// Takes file drags on the view before WebKit sees them; other drags (text inside the page) stay WebKit's.
void install_drag_drop(Shell& shell, GtkWidget* view);

}  // namespace korvalin::shell
