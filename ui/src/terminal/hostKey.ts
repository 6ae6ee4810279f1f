// The native side fails a connect whose host key differs from the recorded one with a marked error text.

// Anchored at the end: unanchored, an IPv6 host whose second group is all digits ("2606:4700::1:22") read as host
// "2606", port 4700, so a "yes" forgot the wrong host and the question came back at every reconnect.
const HOST_KEY_CHANGED = /HOST_KEY_CHANGED:([^:]+):(\d+)$/;

/** Host and port of a changed-host-key failure; null for any other failure (also for hosts holding ":"). */
export function parseHostKeyChanged(text: string): { host: string; port: number } | null {
  const m = HOST_KEY_CHANGED.exec(text);
  return m ? { host: m[1], port: Number(m[2]) } : null;
}
