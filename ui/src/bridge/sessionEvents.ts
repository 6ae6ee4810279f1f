// Routes "ssh-data" and "ssh-closed" to the pane that owns the session. A shell can print, and even exit, before
// the connect reply reaches its pane, so output and the close are held until the pane registers; the close always
// comes after the session's output. What is held for a session is released when the page forgets it, and whatever
// comes later for a forgotten session is dropped: nothing is kept for a session no pane will take.
import { listen } from "../platform/shell";
import type { ClosedPayload, DataPayload } from "../types";
import { base64ToBytes } from "./base64";

type DataHandler = (bytes: Uint8Array) => void;
type CloseHandler = (reason: string) => void;

interface Route {
  onData?: DataHandler;
  onClose?: CloseHandler;
  /** Output that came before `onData`, in order. */
  held: Uint8Array[];
  /** The close reason while the close waits for its pane (or for held output to be taken). */
  heldClose?: string;
  /** The close has come: the session sends nothing more. */
  closed: boolean;
}

const routes = new Map<string, Route>();
// Sessions forgotten before their close came: their remaining events are dropped, and the mark goes with the close.
const forgotten = new Set<string>();
let started = false;

function routeFor(id: string): Route {
  let r = routes.get(id);
  if (!r) routes.set(id, (r = { held: [], closed: false }));
  return r;
}

function deliverHeldClose(r: Route) {
  if (!r.onClose || r.held.length > 0 || r.heldClose === undefined) return;
  const reason = r.heldClose;
  r.heldClose = undefined;
  r.onClose(reason);
}

export async function startEventRouting(): Promise<void> {
  if (started) return;
  started = true; // before subscribing, so a second call made meanwhile subscribes nothing
  await listen<DataPayload>("ssh-data", ({ payload }) => {
    if (forgotten.has(payload.sessionId)) return;
    const bytes = base64ToBytes(payload.b64);
    const r = routeFor(payload.sessionId);
    if (r.onData) r.onData(bytes);
    else r.held.push(bytes);
  });
  await listen<ClosedPayload>("ssh-closed", ({ payload }) => {
    if (forgotten.delete(payload.sessionId)) return;
    const r = routeFor(payload.sessionId);
    r.closed = true;
    r.heldClose = payload.reason;
    deliverHeldClose(r);
  });
}

export function setDataHandler(id: string, handler: DataHandler): void {
  const r = routeFor(id);
  r.onData = handler;
  const held = r.held;
  r.held = [];
  for (const chunk of held) handler(chunk);
  deliverHeldClose(r);
}

export function setCloseHandler(id: string, handler: CloseHandler): void {
  const r = routeFor(id);
  r.onClose = handler;
  deliverHeldClose(r);
}

/** The page is done with the session: its handlers and anything held go, and its later events are dropped. */
export function forgetSession(id: string): void {
  const r = routes.get(id);
  routes.delete(id);
  if (!r?.closed) forgotten.add(id);
}
