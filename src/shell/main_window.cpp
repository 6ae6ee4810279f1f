/*
 * Builds the application window around a WebKit view and answers the signals that view and window
 * raise. create_main_window sets up the web context and the content manager first, since the view
 * takes both at construction, then connects the handlers, builds the window and starts the load.
 * Page requests are answered from the embedded assets, navigations pass through one policy
 * handler, and closing is negotiated with the page under a timer. The handlers reach their common
 * state through the Shell pointer given as signal data, so the Shell must outlive the context and
 * the widgets.
 */
#include "shell/main_window.hpp"

#include "session/session_manager.hpp"
#include "shell/automation.hpp"
#include "shell/bridge.hpp"
#include "shell/drag_drop.hpp"
#include "shell/gl_renderer.hpp"
#include "shell/page_script.hpp"
#include "shell/permissions.hpp"
#include "shell/plugins.hpp"
#include "shell/web_setup.hpp"

namespace korvalin::shell {
namespace {

constexpr const char* kScheme = "korvalin";
constexpr const char* kAppPage = "korvalin://localhost/";

// The response length is taken from the bytes themselves, so an empty GBytes gives a valid
// response of length 0. The caller keeps its own reference to the bytes and releases it
// afterwards; the stream and the response made here are released here. The type is copied into a
// string because a string_view need not end in a null character.
void finish_with(WebKitURISchemeRequest* request, int status, GBytes* bytes, std::string_view type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Serves the embedded assets; anything that is not one of them is answered 404.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const Shell& shell = *static_cast<const Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::vector<unsigned char>> body;
  std::string key;
  // The body stays empty both for a URI that is not ours and for a key with no asset, so the two
  // cases share the 404 answer below.
  if (uri != nullptr && is_app_uri(uri)) {
    key = asset_key_for_path(webkit_uri_scheme_request_get_path(request));
    body = shell.context.assets->lookup(key);
  }
  if (!body) {
    GBytes* empty = g_bytes_new(nullptr, 0);
    finish_with(request, 404, empty, "text/plain");
    g_bytes_unref(empty);
    return;
  }
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  finish_with(request, 200, bytes, mime_type_for(key));
  g_bytes_unref(bytes);
}

// The page stays on our own pages: other loads, in the main frame or any sub-frame, are refused; a link the user
// follows to the web or to mail goes to the system's handler instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  // Response decisions are left to WebKit's default handling; only navigations and requests for
  // new windows are settled here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw != nullptr ? raw : "";
  // A new-window request never passes here, even for one of our own URIs: it falls through and is
  // ignored, so no second view is opened.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  const bool followed_link =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // All three conditions must hold: a link or a new window, started by a user gesture, with a
  // scheme the opener accepts. A script that sets location to an https address without a click
  // therefore opens nothing, and the page stays where it is.
  if (followed_link && webkit_navigation_action_is_user_gesture(action) && opener_url_allowed(uri))
    (void)open_external_uri(shell, "url", uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Notifications and clipboard access are granted without asking the user, and other requests, such
// as camera or location, are denied. TRUE tells WebKit that the request has been settled.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) || WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
    webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

// Tells WebKit at start-up that our origin already has notification permission. The call does not
// take over the list, so the list and the origin are released separately; g_list_free frees only
// the links.
void on_initialize_notification_permissions(WebKitWebContext* context, gpointer) {
  WebKitSecurityOrigin* origin = webkit_security_origin_new(kScheme, "localhost", 0);
  GList* allowed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

// The close protocol: the page is asked first (its answer is the number of its close handlers). With none, no
// page, or no answer in time, the window goes; otherwise the page decides and destroys it itself.
void close_answered(GObject* view, GAsyncResult* result, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  // A failed evaluation gives a null value and counts as 0 handlers, like a page without the
  // interface, so a broken page cannot keep the window open.
  const int handlers = value != nullptr && jsc_value_is_number(value) ? jsc_value_to_int32(value) : 0;
  if (value != nullptr) g_object_unref(value);
  if (!shell.close_pending) return;  // the time ran out first
  shell.close_pending = false;
  // The timer is removed once an answer has come; otherwise it could fire during a later close
  // request and cut that one short.
  if (shell.close_timer != 0) {
    g_source_remove(shell.close_timer);
    shell.close_timer = 0;
  }
  if (handlers <= 0) shell.destroy_window();
}

// TRUE keeps the window open while the page is being asked, and FALSE lets GTK destroy it at once.
// A second click on the close button while an answer is pending is swallowed, so only one question
// and one timer exist at a time. Whichever comes first, the answer or the timer, clears
// close_pending, and the other then does nothing.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (shell.close_pending) return TRUE;
  if (shell.view == nullptr || !ipc_allowed(shell)) return FALSE;
  shell.close_pending = true;
  shell.close_timer = g_timeout_add(
      static_cast<guint>(shell.close_answer_timeout.count()),
      [](gpointer d) -> gboolean {
        Shell& s = *static_cast<Shell*>(d);
        // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first; close_answered
        // must not remove an id that is no longer valid.
        s.close_timer = 0;
        if (s.close_pending) {
          s.close_pending = false;
          s.destroy_window();
        }
        return G_SOURCE_REMOVE;
      },
      &shell);
  // The expression yields 0 when the page interface was never installed, which close_answered
  // treats as having no handlers.
  constexpr const char* kAsk = "window.__KORVALIN__ ? window.__KORVALIN__.__closeRequested() : 0";
  webkit_web_view_evaluate_javascript(shell.view, kAsk, -1, nullptr, nullptr, nullptr, close_answered, &shell);
  return TRUE;
}

WebKitWebContext* create_web_context(Shell& shell) {
  WebKitWebContext* context = new_web_context();
  // The scheme has to be registered before the view loads its first page, as that page is itself
  // served through it.
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, &shell, nullptr);
  // Marking the scheme as secure makes WebKit treat its pages like https ones instead of as
  // insecure content.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kScheme);
  g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(on_initialize_notification_permissions),
                   nullptr);
  if (shell.automation) enable_automation(shell, context);
  return context;
}

// The returned manager carries one reference owned by the caller, who drops it once the view holds
// its own. The script is added before any load starts, so the interface exists before the page's
// own scripts run.
WebKitUserContentManager* create_content_manager(Shell& shell) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const std::string source(page_script());
  // The pattern list ends with a null pointer and limits injection to pages of our own host.
  const char* allow[] = {"korvalin://localhost/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  install_bridge(shell, manager);
  if (shell.automation) install_test_channel(shell, manager);
  return manager;
}

// Colours the window itself, which can show before the view has drawn. The provider is attached to
// this widget's style context alone, so child widgets are not styled by it.
void apply_window_background(GtkWidget* window, const Rgba& c) {
  GtkCssProvider* css = gtk_css_provider_new();
  char text[96];
  g_snprintf(text, sizeof text, "window { background-color: rgba(%u,%u,%u,%.3f); }", c.r, c.g, c.b, c.a / 255.0);
  gtk_css_provider_load_from_data(css, text, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// Output flow control: a page that goes (reload, crash) takes the output it had not acknowledged with it, so no
// session may stay paused waiting for it.
void release_session_output(Shell& shell) {
  // The first load can commit before the core exists, and then there is no session output to
  // release.
  if (!shell.core) return;
  if (auto sessions = shell.core->state.get<session::SessionManager>()) sessions->release_output();
}

void set_window_icon(GtkWindow* window, const IconPixels& pixels) {
  // The pixbuf uses the pixel array in place and has no destroy function, so the array must stay
  // alive as long as the window may use the icon. Each row is kIconSize times four bytes, one byte
  // per RGBA channel without padding.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                             kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

}  // namespace

// Both an empty path and "/" give "/index.html"; other paths, such as "/app.js", are returned
// unchanged, with their leading slash, as lookup keys.
std::string asset_key_for_path(const std::string& path) {
  if (path.empty() || path == "/") return "/index.html";
  return path;
}

void create_main_window(Shell& shell) {
  const WindowConfig& cfg = shell.context.window;
  shell.web_context = create_web_context(shell);
  WebKitUserContentManager* manager = create_content_manager(shell);
  WebKitSettings* settings = new_view_settings(shell.automation);
  // The context, the content manager and the automation flag can be set only at construction,
  // hence g_object_new with properties instead of setters afterwards.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context,
                                            "user-content-manager", manager, "settings", settings,
                                            "is-controlled-by-automation", shell.automation ? TRUE : FALSE, nullptr));
  // The view holds its own references by now, so the ones taken when these objects were created
  // are dropped.
  g_object_unref(manager);
  g_object_unref(settings);
  shell.view = view;

  // GdkRGBA wants channels from 0 to 1, so a channel of 51 becomes 0.2.
  GdkRGBA background{cfg.background.r / 255.0, cfg.background.g / 255.0, cfg.background.b / 255.0,
                     cfg.background.a / 255.0};
  webkit_web_view_set_background_color(view, &background);
  // Connected before the load below, so the very first navigation is already judged by
  // on_decide_policy.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &shell);
  // The page's own menu replaces WebKit's (reload, inspect) outside debug builds.
#ifdef NDEBUG
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
#endif
  // Commit is the moment the new document replaces the old one, so output the old page still owed
  // an acknowledgement for is released here and not when the load begins.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
                     if (event == WEBKIT_LOAD_COMMITTED) release_session_output(*static_cast<Shell*>(d));
                   }),
                   &shell);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer d) {
                     release_session_output(*static_cast<Shell*>(d));
                   }),
                   &shell);
  // window.close() from the page, or WebDriver closing its window.
  g_signal_connect(view, "close",
                   G_CALLBACK(+[](WebKitWebView*, gpointer d) { static_cast<Shell*>(d)->destroy_window(); }), &shell);
  if (cfg.drag_drop_enabled) install_drag_drop(shell, GTK_WIDGET(view));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  shell.window = GTK_WINDOW(window);
  gtk_window_set_title(shell.window, std::string(cfg.title).c_str());
  gtk_window_set_default_size(shell.window, cfg.width, cfg.height);
  GdkGeometry hints{};
  hints.min_width = cfg.min_width;
  hints.min_height = cfg.min_height;
  // Only the minimum size flag is passed, so GTK ignores the remaining zero fields of the hints.
  gtk_window_set_geometry_hints(shell.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(shell.window, cfg.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(shell.window, cfg.decorations ? TRUE : FALSE);
  set_window_icon(shell.window, *shell.context.window_icon);
  apply_window_background(window, cfg.background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &shell);
  // The pointers are cleared because the widgets are going away; on_delete_event, for one, tests
  // the view for null. Ending the main loop comes last.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto& s = *static_cast<Shell*>(d);
                     s.window = nullptr;
                     s.view = nullptr;
                     gtk_main_quit();
                   }),
                   &shell);

  const std::string url = std::string(kAppPage) + std::string(cfg.url);
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  // xterm draws with WebGL where a GPU draws, with its DOM renderer otherwise (gl_renderer.hpp). Asked once the
  // load has started, so making a GL context overlaps the web process's start; the page makes no terminal before
  // its first command is answered, which comes after this.
  if (const auto renderer = gl_renderer(gtk_widget_get_display(window)); renderer && is_software_renderer(*renderer))
    webkit_settings_set_enable_webgl(webkit_web_view_get_settings(view), FALSE);
}

}  // namespace korvalin::shell
