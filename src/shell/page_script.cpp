#include "shell/page_script.hpp"

namespace korvalin::shell {

// The native side checks everything that matters (origin, permissions, arguments); this only turns the wire into
// promises and keeps the page's listeners.
std::string_view page_script() {
  return R"JS((() => {
  "use strict";
  if (window.top !== window || window.__KORVALIN__) return;
  const handler = window.webkit.messageHandlers.korvalin;
  const post = handler.postMessage.bind(handler);

  // The reply comes as JSON text: parsing it here keeps its members in the order the native side wrote them.
  async function invoke(cmd, args = {}) {
    let reply;
    try {
      reply = await post({ cmd: String(cmd), args: args ?? {} });
    } catch (e) {
      throw String(e && e.message !== undefined ? e.message : e);
    }
    try {
      reply = JSON.parse(reply);
    } catch (e) {
      throw "invalid reply from the shell";
    }
    if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
    throw reply && typeof reply.error === "string" ? reply.error : "invalid reply from the shell";
  }

  const listeners = new Map();  // event -> Map(id -> handler)
  let nextId = 1;

  function listen(event, handler) {
    const id = nextId++;
    let forEvent = listeners.get(event);
    if (!forEvent) listeners.set(event, (forEvent = new Map()));
    forEvent.set(id, handler);
    return Promise.resolve(() => {
      const m = listeners.get(event);
      if (m) m.delete(id);
    });
  }

  // Session output that no listener takes (the page is still starting) is acknowledged here, so the session
  // it came from is not held back for output nobody will draw.
  function ackUnclaimed(payload) {
    const b64 = payload && typeof payload.b64 === "string" ? payload.b64 : "";
    let pad = 0;
    if (b64.endsWith("==")) pad = 2;
    else if (b64.endsWith("=")) pad = 1;
    const bytes = (b64.length / 4) * 3 - pad;
    if (bytes > 0 && typeof payload.sessionId === "string")
      invoke("session_ack", { sessionId: payload.sessionId, bytes }).catch(() => {});
  }

  function dispatch(event, payload) {
    const forEvent = listeners.get(event);
    if (!forEvent || forEvent.size === 0) {
      if (event === "ssh-data") ackUnclaimed(payload);
      return;
    }
    for (const [id, h] of [...forEvent]) {
      try {
        h({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  function __emit(event, payloadJson) {
    const forEvent = listeners.get(event);
    if (event !== "ssh-data" && (!forEvent || forEvent.size === 0)) return;
    let payload;
    try {
      payload = JSON.parse(payloadJson);
    } catch (e) {
      console.error("korvalin: bad payload for " + event, e);
      return;
    }
    dispatch(event, payload);
  }

  // The native side's events, several at a time: a JSON array of each event's name followed by its payload.
  function __emitBatch(batch) {
    let items;
    try {
      items = JSON.parse(batch);
    } catch (e) {
      console.error("korvalin: bad event batch", e);
      return;
    }
    for (let i = 0; i + 1 < items.length; i += 2) dispatch(items[i], items[i + 1]);
  }

  const closeHandlers = new Map();
  let nextCloseId = 1;

  function onCloseRequested(h) {
    const id = nextCloseId++;
    closeHandlers.set(id, h);
    return Promise.resolve(() => closeHandlers.delete(id));
  }

  // Asked by the native side when the user closes the window: answers how many handlers will run. With none,
  // the native side closes the window itself; otherwise the window goes unless a handler prevents it.
  function __closeRequested() {
    const handlers = [...closeHandlers.values()];
    if (handlers.length === 0) return 0;
    (async () => {
      let prevented = false;
      const event = { preventDefault() { prevented = true; } };
      for (const h of handlers) {
        try {
          await h(event);
        } catch (e) {
          console.error(e);
        }
      }
      if (!prevented) await invoke("plugin:window|destroy", { label: "main" }).catch(() => {});
    })();
    return handlers.length;
  }

  const page = {
    invoke,
    listen,
    window: {
      setTitle: (title) => invoke("plugin:window|set_title", { label: "main", value: String(title) }).then(() => {}),
      destroy: () => invoke("plugin:window|destroy", { label: "main" }).then(() => {}),
      onCloseRequested,
    },
    webview: {
      onDragDropEvent: (h) => listen("korvalin://drag-drop", (e) => h({ payload: e.payload })),
    },
    __emit,
    __emitBatch,
    __closeRequested,
  };
  Object.defineProperty(window, "__KORVALIN__", { value: page, writable: true, configurable: true });
})();
)JS";
}

}  // namespace korvalin::shell
