// Paste into a terminal session. With screenshot upload on, an image on the clipboard is uploaded (to the pane's
// server, or the local pastes folder) and its path typed instead; text goes straight to the session, bypassing
// the emulator, and only to this pane even while broadcasting.
import { api } from "../bridge/api";
import { bytesToBase64 } from "../bridge/base64";
import type { TranslateValues } from "../i18n/translate";
import { readClipboardText } from "./clipboard";
import { sendText } from "./sessionInput";
import { typePath, UNSAFE_NAME_ERROR } from "./typePath";

export const PILL_UPLOADED_MS = 2600;
export const PILL_FAILED_MS = 4500;

export interface PasteContext {
  /** The pane's session when the paste began; uploads are typed into it even if the pane reconnects meanwhile. */
  sessionId: string | null;
  /** The saved entry to upload to; none means this machine. */
  serverId?: string;
  pasteUpload: boolean;
  showPill(text: string | null, delayMs?: number): void;
  translate(key: string, values?: TranslateValues): string;
}

function extensionOf(type: string): string {
  return type.slice(type.indexOf("/") + 1) || "png";
}

function typeUploaded(ctx: PasteContext, sessionId: string, path: string) {
  if (typePath(sessionId, path)) ctx.showPill(ctx.translate("paste.uploaded"), PILL_UPLOADED_MS);
  else ctx.showPill(ctx.translate("paste.failed", { err: UNSAFE_NAME_ERROR }), PILL_FAILED_MS);
}

function showFailure(ctx: PasteContext, e: unknown) {
  ctx.showPill(ctx.translate("paste.failed", { err: String(e) }), PILL_FAILED_MS);
}

async function uploadBytes(ctx: PasteContext, sessionId: string, read: () => Promise<ArrayBuffer>, ext: string) {
  ctx.showPill(ctx.translate("paste.uploading"), 0);
  try {
    const b64 = bytesToBase64(new Uint8Array(await read()));
    typeUploaded(ctx, sessionId, await api.uploadImageBytes(b64, ext, ctx.serverId));
  } catch (e) {
    showFailure(ctx, e);
  }
}

/** The first image on the webview's clipboard; an unreadable clipboard counts as holding none. */
async function webviewClipboardImage(): Promise<{ read: () => Promise<ArrayBuffer>; ext: string } | null> {
  let items: ClipboardItems;
  try {
    items = await navigator.clipboard.read();
  } catch {
    return null;
  }
  for (const item of items) {
    const type = item.types.find((t) => t.startsWith("image/"));
    if (type) return { read: async () => (await item.getType(type)).arrayBuffer(), ext: extensionOf(type) };
  }
  return null;
}

export async function pasteFromClipboard(ctx: PasteContext): Promise<void> {
  const sessionId = ctx.sessionId;
  if (!sessionId) return;
  if (ctx.pasteUpload) {
    const image = await webviewClipboardImage();
    if (image) return uploadBytes(ctx, sessionId, image.read, image.ext);
    ctx.showPill(ctx.translate("paste.uploading"), 0);
    let path: string | null;
    try {
      path = await api.uploadClipboardImage(ctx.serverId);
    } catch (e) {
      return showFailure(ctx, e);
    }
    if (path !== null) return typeUploaded(ctx, sessionId, path);
    ctx.showPill(null);
  }
  const text = await readClipboardText();
  if (text) sendText(sessionId, text);
}

/** The webview's paste event on the pane, seen before the emulator; left alone unless upload is on. */
export function handlePasteEvent(e: ClipboardEvent, ctx: PasteContext): void {
  const sessionId = ctx.sessionId;
  if (!ctx.pasteUpload || !sessionId || !e.clipboardData) return;
  const image = Array.from(e.clipboardData.items).find((item) => item.type.startsWith("image/"));
  if (image) {
    e.preventDefault();
    e.stopPropagation();
    const file = image.getAsFile();
    if (!file) return;
    void uploadBytes(ctx, sessionId, () => file.arrayBuffer(), extensionOf(image.type));
    return;
  }
  const text = e.clipboardData.getData("text/plain");
  if (!text) return;
  e.preventDefault();
  e.stopPropagation();
  sendText(sessionId, text);
}
