#pragma once
// The IPC bridge: the page posts {cmd, args} to the script message handler "korvalin" and gets back the JSON text
// of {ok: true, value} or {ok: false, error: "text"}, which the injected script parses. Calls are answered only
// while the view shows one of the application's own pages.
#include <webkit2/webkit2.h>

#include <string>

#include "core/outcome.hpp"
#include "shell/shell_state.hpp"

namespace korvalin::shell {

// The JSON text of a reply envelope.
std::string reply_envelope(const Reply& reply);

// Reads a posted message: a JSON object (or its text) with a text "cmd" and an optional "args".
struct Envelope {
  std::string cmd;
  Json args;
};
Result<Envelope> read_envelope(const Json& message);

// How a reply envelope reaches the page. `text`: its JSON text, so members keep the order the native side wrote
// them in (WebKit's conversion of a value does not keep member order). `value`: a script value, for the
// automation channel, whose callers read the reply directly.
enum class ReplyForm { text, value };

// A responder whose reply reaches the page through the shell's queue.
Responder page_responder(Shell& shell, JSCValue* value, WebKitScriptMessageReply* reply, ReplyForm form);

// The message as JSON (a posted text is parsed; anything else goes through the script engine's serialiser).
Json message_json(JSCValue* value);

// Hands a batch of events (main_queue's event_batch) to the page's listeners in `view` (main thread). Text that is
// not valid UTF-8 is mended first: the page takes the batch as a string.
void deliver_event_batch(WebKitWebView* view, std::string batch);

// Registers "korvalin" on the content manager.
void install_bridge(Shell& shell, WebKitUserContentManager* manager);

// Whether IPC may be answered now: the view's current page is one of ours.
bool ipc_allowed(const Shell& shell);

inline constexpr const char* kForeignPage = "IPC is answered only for the application's own pages";

}  // namespace korvalin::shell
