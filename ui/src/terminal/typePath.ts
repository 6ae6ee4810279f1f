// File paths typed into a terminal (dropped, pasted or picked images) must stay one argument and never run as a
// command: they are quoted for a POSIX shell, and a name holding control characters is refused outright (a
// newline in a name would otherwise press Enter in the middle of the path).
import { sendText } from "./sessionInput";

export const UNSAFE_NAME_ERROR = "the file name holds control characters";

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
// Characters no POSIX shell gives a meaning to in the middle of a word; anything else is quoted.
const PLAIN_WORD = /^[A-Za-z0-9_@+,./:\u00a0-\uffff-]+$/u;
const WHITE_SPACE = /\s/;

export function hasControlCharacters(path: string): boolean {
  return CONTROL.test(path);
}

/** The path as one shell word followed by a blank, or null when the path must not be typed. */
export function typedPathText(path: string): string | null {
  if (path === "" || hasControlCharacters(path)) return null;
  if (PLAIN_WORD.test(path) && !WHITE_SPACE.test(path)) return `${path} `;
  return `'${path.replaceAll("'", `'\\''`)}' `;
}

/** Types the path into the session without waiting for the send; false when the path was refused. */
export function typePath(sessionId: string, path: string): boolean {
  const text = typedPathText(path);
  if (text === null) return false;
  sendText(sessionId, text);
  return true;
}
