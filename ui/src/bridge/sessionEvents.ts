// Routes "ssh-data" and "ssh-closed" to the pane that owns the session. A shell can print, and even exit, before
// the connect reply reaches its pane, so while a connect is in flight output and the close are held until the pane
// registers; the close always comes after the session's output. Output no pane will write (a session this page
// has forgotten, or one no pane claims once no connect is in flight, such as a session of a page that was
// reloaded) is acknowledged at once and dropped, so its session is never held back for it.
import { listen } from "../platform/shell";
import type { ClosedPayload, DataPayload } from "../types";
import { base64ToBytes } from "./base64";
import { ackDiscarded } from "./outputAck";

type DataHandler = (bytes: Uint8Array) => void;
type CloseHandler = (reason: string) => void;

const dataHandlers = new Map<string, DataHandler>();
const closeHandlers = new Map<string, CloseHandler>();
const pendingOutput = new Map<string, Uint8Array[]>();
const pendingClose = new Map<string, string>();
const forgotten = new Set<string>(); // until their "ssh-closed", the last event of a session
const closeDelivered = new Set<string>(); // ended sessions whose pane has not forgotten them yet
let connectsInFlight = 0;
let started = false;

function deliverHeldClose(id: string) {
  const handler = closeHandlers.get(id);
  if (!handler || pendingOutput.has(id) || !pendingClose.has(id)) return;
  const reason = pendingClose.get(id)!;
  pendingClose.delete(id);
  closeDelivered.add(id);
  handler(reason);
}

/** Drops what is held for a session, acknowledging its output. */
function releaseHeld(id: string) {
  const held = pendingOutput.get(id) ?? [];
  pendingOutput.delete(id);
  pendingClose.delete(id);
  ackDiscarded(
    id,
    held.reduce((n, chunk) => n + chunk.length, 0),
  );
}

function releaseUnclaimed() {
  for (const id of [...pendingOutput.keys(), ...pendingClose.keys()]) {
    if (!dataHandlers.has(id) && !closeHandlers.has(id)) releaseHeld(id);
  }
}

export async function startEventRouting(): Promise<void> {
  if (started) return;
  started = true; // before subscribing, so a second call made meanwhile subscribes nothing
  await listen<DataPayload>("ssh-data", ({ payload }) => {
    const id = payload.sessionId;
    const bytes = base64ToBytes(payload.b64);
    const handler = dataHandlers.get(id);
    if (handler) {
      handler(bytes);
      return;
    }
    if (forgotten.has(id) || connectsInFlight === 0) {
      ackDiscarded(id, bytes.length);
      return;
    }
    const list = pendingOutput.get(id);
    if (list) list.push(bytes);
    else pendingOutput.set(id, [bytes]);
  });
  await listen<ClosedPayload>("ssh-closed", ({ payload }) => {
    const id = payload.sessionId;
    if (forgotten.delete(id)) return;
    if (connectsInFlight === 0 && !dataHandlers.has(id) && !closeHandlers.has(id)) {
      releaseHeld(id);
      return;
    }
    pendingClose.set(id, payload.reason);
    deliverHeldClose(id);
  });
}

/**
 * A pane starts opening a session: until the returned function is called (after the pane has registered the new
 * id, or failed), output of sessions no pane has claimed yet is held for it.
 */
export function connectStarted(): () => void {
  connectsInFlight++;
  let done = false;
  return () => {
    if (done) return;
    done = true;
    connectsInFlight--;
    if (connectsInFlight === 0) releaseUnclaimed();
  };
}

export function setDataHandler(id: string, handler: DataHandler): void {
  dataHandlers.set(id, handler);
  const held = pendingOutput.get(id);
  if (held) {
    pendingOutput.delete(id);
    for (const chunk of held) handler(chunk);
  }
  deliverHeldClose(id);
}

export function setCloseHandler(id: string, handler: CloseHandler): void {
  closeHandlers.set(id, handler);
  deliverHeldClose(id);
}

export function forgetSession(id: string): void {
  dataHandlers.delete(id);
  closeHandlers.delete(id);
  const ended = closeDelivered.delete(id) || pendingClose.has(id);
  releaseHeld(id);
  if (!ended) forgotten.add(id);
}
