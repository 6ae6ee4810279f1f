/*
 * Carries calls from the page to native handlers, and replies and events back to it. A posted
 * message first gets a responder, then passes the page check and the envelope check, and goes
 * either to a plugin or to the command handlers. Replies may be produced on another thread; they
 * are queued and turned into script values on the main thread. Events take a separate path, as an
 * argument to a fixed script function.
 */
#include "shell/bridge.hpp"

#include <memory>

#include "shell/plugins.hpp"

namespace korvalin::shell {
namespace {

// Owns one reference to the reply and one to the script context, both taken in page_responder. It
// has to be passed by pointer or reference, since a copy would release them twice.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  ReplyForm form;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

void deliver(PendingReply& p, const Reply& r) {
  const std::string text = reply_envelope(r);
  JSCValue* v = nullptr;
  if (p.form == ReplyForm::text) {
    v = jsc_value_new_string(p.js, text.c_str());
  } else {
    v = jsc_value_new_from_json(p.js, text.c_str());
    // Text that cannot be converted becomes null, so the page's promise still settles.
    if (v == nullptr) v = jsc_value_new_null(p.js);
  }
  webkit_script_message_reply_return_value(p.reply, v);
  g_object_unref(v);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  // Made before the checks, so that a refusal reaches the page by the same route as a result.
  Responder responder = page_responder(shell, value, reply, ReplyForm::text);
  if (!ipc_allowed(shell)) {
    responder.reject(kForeignPage);
    return TRUE;
  }
  auto envelope = read_envelope(message_json(value));
  if (!envelope) {
    responder.reject(envelope.error());
    return TRUE;
  }
  if (envelope->cmd == "ssh_send") shell.queue.expect_echo();  // typed input: its echo must not wait for a frame
  if (envelope->cmd.rfind("plugin:", 0) == 0) {
    call_plugin(shell, envelope->cmd, envelope->args, std::move(responder));
    return TRUE;
  }
  // The call takes over the command, the arguments and the responder; none of them may be used
  // here afterwards.
  invoke_handler(Call{std::move(envelope->cmd), std::move(envelope->args), std::move(responder)}, shell.core);
  return TRUE;
}

}  // namespace

std::string reply_envelope(const Reply& reply) {
  // An empty result stands for null; pasted in as it is, it would leave "value": with nothing
  // after it, which is not JSON.
  if (reply.ok) return "{\"ok\":true,\"value\":" + (reply.json.empty() ? std::string("null") : reply.json) + "}";
  // The error goes through the serialiser so that quotes and line breaks in it are escaped.
  return "{\"ok\":false,\"error\":" + to_json_text(OutJson(reply.error)) + "}";
}

Result<Envelope> read_envelope(const Json& message) {
  if (!message.is_object()) return err("invalid IPC message: expected an object with `cmd`");
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return err("invalid IPC message: `cmd` must be a string");
  Envelope e{cmd->get<std::string>(), Json::object()};
  // Missing and null arguments both leave the empty object, so {"cmd":"x"} and
  // {"cmd":"x","args":null} read the same.
  if (const auto args = message.find("args"); args != message.end() && !args->is_null()) e.args = *args;
  return e;
}

Json message_json(JSCValue* value) {
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    // Parsing without exceptions: bad text gives a discarded value, returned as null. A posted
    // "hi" thus fails later in read_envelope as not being an object.
    Json j = Json::parse(s != nullptr ? s : "", nullptr, false);
    g_free(s);
    return j.is_discarded() ? Json() : j;
  }
  char* s = jsc_value_to_json(value, 0);
  if (s == nullptr) return Json();
  Json j = Json::parse(s, nullptr, false);
  g_free(s);
  return j.is_discarded() ? Json() : j;
}

Responder page_responder(Shell& shell, JSCValue* value, WebKitScriptMessageReply* reply, ReplyForm form) {
  // Both references are taken here because the handler's arguments need not live until the reply.
  // The queued job frees this object, so the responder's callback must run no more than once.
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), form};
  MainQueue* queue = &shell.queue;
  return Responder([queue, pending](Reply r) {
    // The reply may come from a worker thread; WebKit is touched on the main thread only.
    queue->post([pending, r = std::move(r)] {
      std::unique_ptr<PendingReply> owned(pending);
      deliver(*owned, r);
    });
  });
}

void deliver_event_batch(WebKitWebView* view, std::string batch) {
  // The same function source every time (WebKit compiles it once) with the batch as an argument, which reaches the
  // page as a string without being parsed as script.
  static constexpr char kDeliver[] = "const k = window.__KORVALIN__; if (k) k.__emitBatch(batch);";
  // With an explicit length, validation also rejects an embedded NUL, and mending replaces it. The
  // c_str() below therefore carries the whole batch.
  if (!g_utf8_validate(batch.data(), static_cast<gssize>(batch.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(batch.data(), static_cast<gssize>(batch.size()));
    batch = valid;
    g_free(valid);
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_string(batch.c_str()));
  // The builder returns a floating reference; sinking it makes it ours, to be released after the
  // call.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(view, kDeliver, -1, arguments, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
  g_variant_unref(arguments);
}

bool ipc_allowed(const Shell& shell) {
  if (shell.view == nullptr) return false;
  // The address is read at each call, so permission follows navigation; it is null before anything
  // has been loaded.
  const char* uri = webkit_web_view_get_uri(shell.view);
  return uri != nullptr && is_app_uri(uri);
}

void install_bridge(Shell& shell, WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "korvalin", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::korvalin", G_CALLBACK(on_message), &shell);
}

}  // namespace korvalin::shell
