// Output flow control: the page tells the native side how much of each session's output it has taken, so a
// session that writes faster than the terminal draws is held back instead of burying the page. Every byte of
// "ssh-data" is acknowledged exactly once: after the terminal has written it, or at once when it will never be
// written.
import { api } from "./api";

/** Written output is acknowledged at once in batches of this size. */
export const ACK_BATCH_BYTES = 64 * 1024;
/** When a pane's write queue drains, what it owes is acknowledged at once from this size on; less waits up to
 *  ACK_DELAY_MS, gathering what follows. Far below the native side's marks (a megabyte, 16,384 lines), so the wait
 *  never holds a session back, while a terminal that takes a small frame every few milliseconds (an agent's status
 *  redraw) no longer costs a message and its reply per frame. */
export const ACK_SMALL_BYTES = 8 * 1024;
export const ACK_DELAY_MS = 200;

const owed = new Map<string, number>();
let flushTimer: ReturnType<typeof setTimeout> | undefined;

function send(id: string, bytes: number) {
  // A failure means the session is gone (or the page is going): nothing is left to hold back.
  if (bytes > 0) api.sessionAck(id, bytes).catch(() => {});
}

function take(id: string): number {
  const n = owed.get(id) ?? 0;
  owed.delete(id);
  return n;
}

function flushOwed() {
  flushTimer = undefined;
  for (const [id, bytes] of [...owed]) {
    owed.delete(id);
    send(id, bytes);
  }
}

/** Output the terminal has written. `drained`: nothing else of the pane is waiting to be written. */
export function ackWritten(id: string, bytes: number, drained: boolean): void {
  const total = (owed.get(id) ?? 0) + bytes;
  if (total >= ACK_BATCH_BYTES || (drained && total >= ACK_SMALL_BYTES)) {
    owed.delete(id);
    send(id, total);
    return;
  }
  owed.set(id, total);
  if (drained) flushTimer ??= setTimeout(flushOwed, ACK_DELAY_MS);
}

/** Output that will not be written (released, or for a session no pane has), with anything still owed. */
export function ackDiscarded(id: string, bytes: number): void {
  send(id, take(id) + bytes);
}
