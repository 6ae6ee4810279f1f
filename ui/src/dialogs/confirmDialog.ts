// Asks a yes/no question before a destructive step. The question is never skipped: when the native dialog
// fails, the webview's own confirm box asks instead.
import { dialog } from "../platform/shell";

export async function confirmDialog(message: string): Promise<boolean> {
  try {
    return (await dialog.message(message, { kind: "warning", buttons: "OkCancel" })) === "Ok";
  } catch {
    return window.confirm(message);
  }
}
