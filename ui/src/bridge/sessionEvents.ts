// Routes "ssh-data" and "ssh-closed" to the pane that owns the session. A shell can print, and even exit, before
// the connect reply reaches its pane, so output and the close are held until the pane registers; the close always
// comes after the session's output.
import { listen } from "../platform/shell";
import type { ClosedPayload, DataPayload } from "../types";
import { base64ToBytes } from "./base64";

type DataHandler = (bytes: Uint8Array) => void;
type CloseHandler = (reason: string) => void;

const dataHandlers = new Map<string, DataHandler>();
const closeHandlers = new Map<string, CloseHandler>();
const pendingOutput = new Map<string, Uint8Array[]>();
const pendingClose = new Map<string, string>();
let started = false;

function deliverHeldClose(id: string) {
  const handler = closeHandlers.get(id);
  if (!handler || pendingOutput.has(id) || !pendingClose.has(id)) return;
  const reason = pendingClose.get(id)!;
  pendingClose.delete(id);
  handler(reason);
}

export async function startEventRouting(): Promise<void> {
  if (started) return;
  started = true; // before subscribing, so a second call made meanwhile subscribes nothing
  await listen<DataPayload>("ssh-data", ({ payload }) => {
    const bytes = base64ToBytes(payload.b64);
    const handler = dataHandlers.get(payload.sessionId);
    if (handler) {
      handler(bytes);
      return;
    }
    const list = pendingOutput.get(payload.sessionId);
    if (list) list.push(bytes);
    else pendingOutput.set(payload.sessionId, [bytes]);
  });
  await listen<ClosedPayload>("ssh-closed", ({ payload }) => {
    pendingClose.set(payload.sessionId, payload.reason);
    deliverHeldClose(payload.sessionId);
  });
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
  pendingOutput.delete(id);
  pendingClose.delete(id);
}
