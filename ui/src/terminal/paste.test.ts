import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../test/fakeShell";
import { translate } from "../i18n/translate";
import { handlePasteEvent, pasteFromClipboard, type PasteContext } from "./paste";

let shell: FakeShell;
let pills: [string | null, number | undefined][];

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 1, 2, 255]);
// jsdom's Blob cannot be read; the webview's can, and this is all the paste code asks of it.
const blobOf = (bytes: Uint8Array) => ({ arrayBuffer: async () => bytes.slice().buffer }) as unknown as File;

function webviewClipboard(items: { type: string; bytes: Uint8Array }[] | "refuse") {
  vi.stubGlobal("navigator", {
    clipboard: {
      read: async () => {
        if (items === "refuse") throw new DOMException("not allowed", "NotAllowedError");
        return items.map((i) => ({ types: [i.type], getType: async () => blobOf(i.bytes) }));
      },
      readText: async () => "webview text",
    },
  });
}

function ctx(over: Partial<PasteContext> = {}): PasteContext {
  return {
    sessionId: "s1",
    serverId: "srv-1",
    pasteUpload: true,
    showPill: (text, ms) => pills.push([text, ms]),
    translate: (key, values) => translate("en", key, values),
    ...over,
  };
}

const sentTexts = () =>
  shell.calls("ssh_send").map((c) => [c.sessionId, Buffer.from(String(c.b64), "base64").toString()]);

beforeEach(() => {
  shell = installFakeShell();
  shell.handle("ssh_send", () => null);
  shell.handle("plugin:clipboard-manager|read_text", () => "clip text");
  pills = [];
  webviewClipboard([]);
});
afterEach(() => shell.uninstall());

describe("pasteFromClipboard", () => {
  it("sends the clipboard text straight to this session when upload is off", async () => {
    await pasteFromClipboard(ctx({ pasteUpload: false }));
    expect(sentTexts()).toEqual([["s1", "clip text"]]);
    expect(pills).toEqual([]);
    expect(shell.calls("upload_clipboard_image")).toEqual([]);
  });

  it("uploads an image from the webview clipboard and types its path", async () => {
    webviewClipboard([{ type: "image/png", bytes: PNG }]);
    shell.handle("upload_image_bytes", () => "/home/dev/.korvalin/pastes/paste-1.png");
    await pasteFromClipboard(ctx());
    expect(shell.calls("upload_image_bytes")).toEqual([
      { serverId: "srv-1", b64: Buffer.from(PNG).toString("base64"), ext: "png" },
    ]);
    expect(sentTexts()).toEqual([["s1", "/home/dev/.korvalin/pastes/paste-1.png "]]);
    expect(pills).toEqual([
      ["Uploading image…", 0],
      ["✔ Uploaded · path inserted", 2600],
    ]);
  });

  it("passes the image type's own extension on, and sends no server for a local pane", async () => {
    webviewClipboard([
      { type: "text/html", bytes: PNG },
      { type: "image/svg+xml", bytes: PNG },
    ]);
    shell.handle("upload_image_bytes", () => "/home/dev/.korvalin/pastes/my shot.png");
    await pasteFromClipboard(ctx({ serverId: undefined }));
    const call = shell.calls("upload_image_bytes")[0];
    expect(call.ext).toBe("svg+xml");
    expect("serverId" in call).toBe(false);
    expect(sentTexts()).toEqual([["s1", "'/home/dev/.korvalin/pastes/my shot.png' "]]);
  });

  it("asks the native clipboard next, and pastes text when it holds no image", async () => {
    webviewClipboard("refuse");
    shell.handle("upload_clipboard_image", () => null);
    await pasteFromClipboard(ctx());
    expect(shell.calls("upload_clipboard_image")).toEqual([{ serverId: "srv-1" }]);
    expect(pills).toEqual([
      ["Uploading image…", 0],
      [null, undefined],
    ]);
    expect(sentTexts()).toEqual([["s1", "clip text"]]);
  });

  it("types the native clipboard image's path and pastes no text", async () => {
    shell.handle("upload_clipboard_image", () => "/r/.korvalin/pastes/paste-2.png");
    await pasteFromClipboard(ctx());
    expect(sentTexts()).toEqual([["s1", "/r/.korvalin/pastes/paste-2.png "]]);
  });

  it("shows an upload failure with its text and pastes nothing", async () => {
    shell.handle("upload_clipboard_image", () => {
      throw "server not found";
    });
    await pasteFromClipboard(ctx({ serverId: "adhoc-1-h" }));
    expect(pills.at(-1)).toEqual(["Upload failed: server not found", 4500]);
    expect(sentTexts()).toEqual([]);
  });

  it("does nothing without a session", async () => {
    await pasteFromClipboard(ctx({ sessionId: null }));
    expect(shell.invokes).toEqual([]);
  });
});

describe("the webview's paste event", () => {
  function pasteEvent(items: { type: string; file: File | null }[], text = "") {
    return {
      clipboardData: {
        items: items.map((i) => ({ type: i.type, getAsFile: () => i.file })),
        getData: (type: string) => (type === "text/plain" ? text : ""),
      },
      preventDefault: vi.fn(),
      stopPropagation: vi.fn(),
    } as unknown as ClipboardEvent & { preventDefault: ReturnType<typeof vi.fn> };
  }

  it("is left to the emulator while upload is off", () => {
    const e = pasteEvent([{ type: "image/png", file: blobOf(PNG) }], "t");
    handlePasteEvent(e, ctx({ pasteUpload: false }));
    expect(e.preventDefault).not.toHaveBeenCalled();
  });

  it("uploads a pasted image file", async () => {
    shell.handle("upload_image_bytes", () => "/p/paste-3.webp");
    const e = pasteEvent([{ type: "image/webp", file: blobOf(PNG) }]);
    handlePasteEvent(e, ctx());
    expect(e.preventDefault).toHaveBeenCalled();
    await vi.waitFor(() => expect(sentTexts()).toEqual([["s1", "/p/paste-3.webp "]]));
    expect(shell.calls("upload_image_bytes")[0]).toMatchObject({
      ext: "webp",
      b64: Buffer.from(PNG).toString("base64"),
    });
  });

  it("pastes nothing at all for an image item that yields no file", async () => {
    const e = pasteEvent([{ type: "image/png", file: null }], "also text");
    handlePasteEvent(e, ctx());
    await Promise.resolve();
    expect(e.preventDefault).toHaveBeenCalled();
    expect(shell.invokes).toEqual([]);
  });

  it("sends pasted text to this session only, and leaves an empty paste to the emulator", () => {
    const e = pasteEvent([{ type: "text/plain", file: null }], "echo hi\n");
    handlePasteEvent(e, ctx());
    expect(e.preventDefault).toHaveBeenCalled();
    expect(sentTexts()).toEqual([["s1", "echo hi\n"]]);
    const empty = pasteEvent([]);
    handlePasteEvent(empty, ctx());
    expect(empty.preventDefault).not.toHaveBeenCalled();
  });
});
