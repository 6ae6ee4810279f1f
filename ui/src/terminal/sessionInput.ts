// Input for a session, in the order it was typed. Each send is a command that the native side runs as a task of
// its own, and two sends in flight together may reach the session in either order; so each session has at most
// one send in flight, and what is typed meanwhile follows in one send when it is answered.
import { api } from "../bridge/api";
import { bytesToBase64 } from "../bridge/base64";

const encoder = new TextEncoder();
const waiting = new Map<string, Uint8Array[]>(); // sessions with a send in flight, and what queued behind it

function join(chunks: Uint8Array[]): Uint8Array {
  if (chunks.length === 1) return chunks[0];
  const all = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    all.set(c, at);
    at += c.length;
  }
  return all;
}

function sendNow(sessionId: string, bytes: Uint8Array) {
  waiting.set(sessionId, []);
  const next = () => {
    const queued = waiting.get(sessionId) ?? [];
    if (queued.length === 0) waiting.delete(sessionId);
    else sendNow(sessionId, join(queued));
  };
  // A failed send is dropped, as any failed keystroke send is; what was typed after it still goes out.
  api.sendInput(sessionId, bytesToBase64(bytes)).then(next, next);
}

export function sendBytes(sessionId: string, bytes: Uint8Array): void {
  if (bytes.length === 0) return;
  const queued = waiting.get(sessionId);
  if (queued) queued.push(bytes);
  else sendNow(sessionId, bytes);
}

export function sendText(sessionId: string, text: string): void {
  sendBytes(sessionId, encoder.encode(text));
}
