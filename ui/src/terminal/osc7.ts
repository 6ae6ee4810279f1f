// The shell reports its current folder as an OSC 7 file URL (file://host/path, percent-encoded).

const FILE_URL = /^file:\/\/[^/]*(\/.*)$/;
const DRIVE_PATH = /^\/[A-Za-z]:/;

/** The folder of an OSC 7 payload, or null when the payload is not a usable file URL. */
export function parseOsc7(payload: string): string | null {
  const m = FILE_URL.exec(payload);
  if (!m) return null;
  let path: string;
  try {
    path = decodeURIComponent(m[1]);
  } catch {
    return null;
  }
  if (DRIVE_PATH.test(path)) path = path.slice(1);
  return path === "" ? null : path;
}
