// The native side fails a connect whose host key differs from the recorded one with a marked error text.

const HOST_KEY_CHANGED = /HOST_KEY_CHANGED:([^:]+):(\d+)/;

/** Host and port of a changed-host-key failure; null for any other failure (also for hosts holding ":"). */
export function parseHostKeyChanged(text: string): { host: string; port: number } | null {
  const m = HOST_KEY_CHANGED.exec(text);
  return m ? { host: m[1], port: Number(m[2]) } : null;
}
