/*
 * Holds the JavaScript that gives the page its promise-based calls and its event listeners. A call
 * leaves through invoke as a command with arguments, and the JSON text that comes back settles the
 * promise by its ok member. Events arrive through __emitBatch, or singly through __emit, and
 * dispatch hands them to the listeners registered for that name. For closing, __closeRequested
 * returns the number of handlers at once while they run one after another, and sends the destroy
 * command afterwards unless one of them prevented it. Listener and handler tables live in the
 * script's closure, so a reload starts with empty ones.
 */
#include "shell/page_script.hpp"

namespace korvalin::shell {

// The native side checks everything that matters (origin, permissions, arguments); this only turns the wire into
// promises and keeps the page's listeners.
std::string_view page_script() {
  // The fast path in dataItems depends on the exact text of an "ssh-data" payload: sessionId
  // first, then b64, with no spaces or further members. Anything else still works but sends the
  // whole batch through JSON.parse. The 9 added to idEnd is the length of the text between the id
  // and the Base64. In ackUnclaimed, eight Base64 characters ending in one "=" count as 8 / 4 * 3
  // - 1 = 5 bytes. The JS delimiter lets the script contain a parenthesis followed by a quote, and
  // the returned view stays valid because it refers to a string literal.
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
  // A batch of terminal output alone (the bulk of a flood) is read without JSON.parse: each Base64 text is taken
  // as a substring of the batch, which shares its characters, where JSON.parse copies every one of them. Anything
  // else (another event, an escape, a control character) goes through JSON.parse, which also refuses a bad batch.
  const DATA_ITEM = '"ssh-data",{"sessionId":"';
  const ESCAPED_OR_CONTROL = /[\\\x00-\x1f]/;

  // The id is a string of its own, never a piece of the batch: a piece would keep the whole batch alive for as long
  // as the id is kept (the page keys its sessions by it). Output comes in runs of one session, so the last id is
  // reused while it matches.
  let lastSessionId = "";
  function sessionIdAt(batch, start, end) {
    if (end - start !== lastSessionId.length || !batch.startsWith(lastSessionId, start))
      lastSessionId = JSON.parse(batch.slice(start - 1, end + 1));
    return lastSessionId;
  }

  // [sessionId, start, end] of each item's Base64, or null when the batch is not terminal output alone.
  function dataItems(batch) {
    if (batch.charCodeAt(0) !== 91 || ESCAPED_OR_CONTROL.test(batch)) return null;  // "["
    const items = [];
    let i = 1;
    for (;;) {
      if (!batch.startsWith(DATA_ITEM, i)) return null;
      const idStart = i + DATA_ITEM.length;
      const idEnd = batch.indexOf('"', idStart);
      if (idEnd < 0 || !batch.startsWith('","b64":"', idEnd)) return null;
      const start = idEnd + 9;
      const end = batch.indexOf('"', start);
      if (end < 0 || batch.charCodeAt(end + 1) !== 125) return null;  // "}"
      items.push(sessionIdAt(batch, idStart, idEnd), start, end);
      const next = batch.charCodeAt(end + 2);
      if (next === 93) return end + 3 === batch.length ? items : null;  // "]"
      if (next !== 44) return null;  // ","
      i = end + 3;
    }
  }

  function __emitBatch(batch) {
    const data = dataItems(batch);
    if (data) {
      for (let i = 0; i < data.length; i += 3)
        dispatch("ssh-data", { sessionId: data[i], b64: batch.substring(data[i + 1], data[i + 2]) });
      return;
    }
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
