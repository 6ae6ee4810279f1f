#pragma once
// How the window's web view is set up apart from what is ours (the asset scheme, the page interface, the navigation
// lock): its context with the data folders and memory behaviour, and its settings. Kept apart so that a bare web
// view can be built the same way and measured against the window.
#include <webkit2/webkit2.h>

#include <string>

namespace korvalin::shell {

// Where the web view keeps its data and cache: $XDG_DATA_HOME/Korvalin/webview, $XDG_CACHE_HOME/Korvalin/webview.
std::string webview_data_dir();
std::string webview_cache_dir();

// Tunes the script engine of the web process that the next web context starts; call before any thread starts.
void tune_web_engine();

// A new web context on those folders (full reference).
WebKitWebContext* new_web_context();

// New settings for the view on `display` (full reference). `automation` also writes the page's console to standard
// output.
WebKitSettings* new_view_settings(bool automation, GdkDisplay* display);

}  // namespace korvalin::shell
