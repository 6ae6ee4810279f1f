/*
 * Hands the running web view to a WebDriver session and answers test operations that the page
 * posts on a channel of its own. A posted message is checked for its page, parsed, and dispatched
 * on its "op" text; the answer travels back through the same kind of responder as ordinary
 * commands. Operations run on the main thread, except that bulk event emission moves to worker
 * threads and the simulated close waits on a timer. The shell is handed to the signal callbacks by
 * address, so it must outlive them.
 */
#include "shell/automation.hpp"

#include <memory>
#include <thread>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/drag_drop.hpp"

namespace korvalin::shell {
namespace {

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "korvalin");
  const SemVer& v = shell.context.package.version;
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  // The session holds its own reference, so this one is dropped.
  webkit_application_info_unref(info);
  // The driver gets the existing view, not a new one, so tests act on the window the application
  // has already built.
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     return static_cast<Shell*>(d)->view;
                   }),
                   &shell);
  // The driver went away: so does the app.
  g_signal_connect(session, "will-close",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) { static_cast<Shell*>(d)->destroy_window(); }),
                   &shell);
}

// Emits `count` events from `threads` worker threads through the same handle the commands use; each payload
// names its thread and its place in that thread's sequence.
void emit_from_threads(Shell& shell, const Json& msg, Responder responder) {
  const int count = msg.value("count", 1000);
  const int threads = std::max(1, msg.value("threads", 1));
  const std::string event = msg.value("event", std::string("korvalin-test"));
  auto handle = shell.core->handle;
  // The responder moves to the heap because the reply is sent long after this call has returned.
  auto done = std::make_shared<Responder>(std::move(responder));
  // A detached thread does the waiting, so the handler returns at once and the main loop stays
  // free to deliver the events and the reply.
  std::thread([handle, count, threads, event, done] {
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([handle, count, threads, event, t] {
        // Thread t takes every `threads`-th number starting at t, so the shares add up to `count`.
        // With count 10 and threads 4, threads 0 and 1 send three events and threads 2 and 3 send
        // two; seq restarts at 0 in each thread.
        for (int i = t, seq = 0; i < count; i += threads, ++seq)
          handle->emit(event, to_json_text(OutJson{{"thread", t}, {"seq", seq}}));
      });
    }
    // The reply follows the last emit call, since the workers are joined first.
    for (auto& w : workers) w.join();
    done->reply(OutJson{{"emitted", count}});
  }).detach();
}

void handle_test_op(Shell& shell, const Json& msg, Responder& responder);

gboolean on_test_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  Responder responder = page_responder(shell, value, reply, ReplyForm::value);
  if (!ipc_allowed(shell)) {
    responder.reject(kForeignPage);
    return TRUE;
  }
  try {
    handle_test_op(shell, message_json(value), responder);
  } catch (const std::exception& e) {
    // A malformed test message (a member of the wrong type) is answered, never fatal.
    responder.reject(std::string("bad test message: ") + e.what());
  }
  return TRUE;
}

void handle_test_op(Shell& shell, const Json& msg, Responder& responder) {
  // A message that is not an object gets an empty op and ends as an unknown operation. value()
  // uses its default only for a missing member; one of the wrong type throws.
  const std::string op = msg.is_object() ? msg.value("op", std::string()) : std::string();
  if (op == "emit") {
    emit_from_threads(shell, msg, std::move(responder));
  } else if (op == "emit_one") {
    // One event with a payload of the test's choosing, through the handle the commands use. The payload comes as
    // JSON text so its member order survives.
    const auto payload = OutJson::parse(msg.value("payloadJson", std::string("null")));
    // Text that is not JSON has already thrown in the parse, so nothing is emitted and the sender
    // gets a rejection.
    shell.core->handle->emit(msg.value("event", std::string("korvalin-test")), to_json_text(payload));
    responder.reply(ok_null());
  } else if (op == "dialog_answers") {
    // Answers are appended, so those from several messages queue up in order.
    for (const auto& a : msg.value("answers", Json::array())) shell.dialog_answers.push_back(a);
    responder.reply(ok_null());
  } else if (op == "opened") {
    responder.reply(OutJson(shell.opened));
  } else if (op == "window") {
    int w = 0, h = 0;
    // Without a window the answer is still well formed: an empty title and 0 × 0.
    if (shell.window != nullptr) gtk_window_get_size(shell.window, &w, &h);
    const char* title = shell.window != nullptr ? gtk_window_get_title(shell.window) : nullptr;
    responder.reply(OutJson{{"title", title != nullptr ? title : ""}, {"width", w}, {"height", h}});
  } else if (op == "drag_drop") {
    // The URIs are joined into the CRLF-separated form a real drag delivers, so the same parser is
    // exercised.
    std::string list;
    for (const auto& u : msg.value("uris", Json::array()))
      if (u.is_string()) list += u.get<std::string>() + "\r\n";
    emit_drag_drop(shell, msg.value("type", std::string("drop")), uri_list_to_paths(list), msg.value("x", 0),
                   msg.value("y", 0));
    responder.reply(ok_null());
  } else if (op == "clipboard_image") {
    // An RGB image (3 channels, rows padded by GdkPixbuf) on the CLIPBOARD selection, owned by this process.
    const int width = msg.value("width", 0);
    const int height = msg.value("height", 0);
    const auto pixels = msg.value("rgb", std::vector<int>());
    // The width is widened first, so the product is computed in size_t and not in int. A 2 × 2
    // image needs 12 values.
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * height * 3)
      return responder.reject("clipboard_image: rgb must hold width × height × 3 bytes");
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guint8* data = gdk_pixbuf_get_pixels(pixbuf);
    // Source rows are packed but pixbuf rows are not: at width 3 a row has 9 bytes and the stride
    // is 12, so row 1 is read from index 9 and written at offset 12.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y)
      for (int i = 0; i < width * 3; ++i)
        data[y * stride + i] = static_cast<guint8>(pixels[static_cast<std::size_t>(y) * width * 3 + i]);
    gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pixbuf);
    // The clipboard holds its own reference to the image.
    g_object_unref(pixbuf);
    responder.reply(OutJson{{"rowstride", stride}});
  } else if (op == "close_request") {
    // As the window manager would: a delete event, a while after the reply so that WebDriver has it too.
    const int delay_ms = std::max(0, msg.value("delay_ms", 300));
    responder.reply(ok_null());
    g_timeout_add(
        static_cast<guint>(delay_ms),
        [](gpointer d) -> gboolean {
          auto* s = static_cast<Shell*>(d);
          // Looked up again when the timer fires, since the window may have gone during the delay.
          if (s->window != nullptr) gtk_window_close(s->window);
          return G_SOURCE_REMOVE;
        },
        &shell);
  } else {
    responder.reject("unknown test operation: " + op);
  }
}

}  // namespace

void enable_automation(Shell& shell, WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
}

// The registered name and the detail after "::" in the signal must match, or no message reaches
// the handler.
void install_test_channel(Shell& shell, WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "korvalinTest", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::korvalinTest", G_CALLBACK(on_test_message), &shell);
}

}  // namespace korvalin::shell
