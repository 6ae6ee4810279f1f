// Routes "ssh-data" and "ssh-closed" to the pane that owns the session. A shell can print, and even exit, before
// the connect reply reaches its pane, so while a connect is in flight output and the close are held until the pane
// registers; the close always comes after the session's output. What is held for a session is released when the
// page forgets it, and whatever comes later for a forgotten session is dropped: nothing is kept for a session no
// pane will take. Once no connect is in flight, output no pane claims (a session of a page that was reloaded) is
// dropped too. Output that is dropped is acknowledged at once (output flow control), so its session is never held
// back for it.
import { listen } from "../platform/shell";
import type { ClosedPayload, DataPayload } from "../types";
import { base64ToBytes } from "./base64";
import { ackDiscarded } from "./outputAck";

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
let connectsInFlight = 0;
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

const claimed = (r: Route) => r.onData !== undefined || r.onClose !== undefined;

/** Drops the route, acknowledging the output it held. */
function release(id: string, r: Route | undefined) {
  routes.delete(id);
  ackDiscarded(
    id,
    (r?.held ?? []).reduce((n, chunk) => n + chunk.length, 0),
  );
}

export async function startEventRouting(): Promise<void> {
  if (started) return;
  started = true; // before subscribing, so a second call made meanwhile subscribes nothing
  await listen<DataPayload>("ssh-data", ({ payload }) => {
    const id = payload.sessionId;
    const bytes = base64ToBytes(payload.b64);
    const r = routes.get(id);
    if (r?.onData) {
      r.onData(bytes);
      return;
    }
    if (forgotten.has(id) || (connectsInFlight === 0 && !(r && claimed(r)))) {
      ackDiscarded(id, bytes.length);
      return;
    }
    (r ?? routeFor(id)).held.push(bytes);
  });
  await listen<ClosedPayload>("ssh-closed", ({ payload }) => {
    const id = payload.sessionId;
    if (forgotten.delete(id)) return;
    const existing = routes.get(id);
    if (connectsInFlight === 0 && !(existing && claimed(existing))) {
      release(id, existing);
      return;
    }
    const r = existing ?? routeFor(id);
    r.closed = true;
    r.heldClose = payload.reason;
    deliverHeldClose(r);
  });
}

/**
 * A pane starts opening a session: until the returned function is called (once the pane has registered the new id,
 * or failed), output and closes of sessions no pane has claimed are held, since they may be the new session's.
 */
export function connectStarted(): () => void {
  connectsInFlight++;
  let done = false;
  return () => {
    if (done) return;
    done = true;
    connectsInFlight--;
    if (connectsInFlight > 0) return;
    for (const [id, r] of [...routes]) if (!claimed(r)) release(id, r);
  };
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
  release(id, r);
  if (!r?.closed) forgotten.add(id);
}
