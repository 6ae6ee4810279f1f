// Clipboard text through the shell's clipboard plug-in first (it reaches the system clipboard without a user
// gesture), then the webview's own clipboard. Failures end in an empty text or nothing.
import { clipboard } from "../platform/shell";

export async function readClipboardText(): Promise<string> {
  try {
    return (await clipboard.readText()) ?? "";
  } catch {
    try {
      return await navigator.clipboard.readText();
    } catch {
      return "";
    }
  }
}

export async function writeClipboardText(text: string): Promise<void> {
  if (!text) return;
  try {
    await clipboard.writeText(text);
  } catch {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      // nothing to tell the user: the copy simply did not happen
    }
  }
}
