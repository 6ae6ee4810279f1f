// Output flow control: the page tells the native side how much of each session's output it has taken, so a
// session that writes faster than the terminal draws is held back instead of burying the page. Every byte of
// "ssh-data" is acknowledged exactly once: when the terminal has written it, or at once when it will never be
// written.
import { api } from "./api";

/** Written output is acknowledged in batches of this size, and whenever a pane's write queue drains. */
export const ACK_BATCH_BYTES = 64 * 1024;

const owed = new Map<string, number>();

function send(id: string, bytes: number) {
  // A failure means the session is gone (or the page is going): nothing is left to hold back.
  if (bytes > 0) api.sessionAck(id, bytes).catch(() => {});
}

function take(id: string): number {
  const n = owed.get(id) ?? 0;
  owed.delete(id);
  return n;
}

/** Output the terminal has written. `drained`: nothing else of the pane is waiting to be written. */
export function ackWritten(id: string, bytes: number, drained: boolean): void {
  const total = (owed.get(id) ?? 0) + bytes;
  if (total >= ACK_BATCH_BYTES || drained) {
    owed.delete(id);
    send(id, total);
  } else {
    owed.set(id, total);
  }
}

/** Output that will not be written (released, or for a session no pane has), with anything still owed. */
export function ackDiscarded(id: string, bytes: number): void {
  send(id, take(id) + bytes);
}
