import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../test/fakeShell";
import { api } from "./api";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

const server = {
  id: "s1",
  kind: "ssh",
  name: "prod",
  host: "h",
  port: 22,
  user: "u",
  auth: "key",
  term: "xterm-256color",
  applyKorvPreset: true,
  tags: [],
};
const params = {
  host: "h",
  port: 22,
  user: "u",
  auth: "key",
  term: "xterm-256color",
  cols: 80,
  rows: 24,
  startup: null,
  applyKorvPreset: false,
  forwards: [],
};
const local = { shell: null, cwd: "/tmp", cols: 80, rows: 24, startup: null };

// method, parameters in order, command, the exact argument object
const TABLE: [keyof typeof api, unknown[], string, Record<string, unknown>][] = [
  ["loadConfig", [], "load_config", {}],
  ["saveServer", [server], "save_server", { server }],
  ["deleteServer", ["s1"], "delete_server", { id: "s1" }],
  ["saveServerOrder", [["a", "b"]], "save_server_order", { ids: ["a", "b"] }],
  ["saveFolders", [["Work"]], "save_folders", { folders: ["Work"] }],
  ["importSshConfig", [], "import_ssh_config", {}],
  ["configPath", [], "config_path", {}],
  ["saveSettings", [{ fontSize: 15 }], "save_settings", { settings: { fontSize: 15 } }],
  ["saveSnippets", [[]], "save_snippets", { snippets: [] }],
  ["usageToday", [], "usage_today", {}],
  ["usageRemote", ["s1"], "usage_remote", { serverId: "s1" }],
  ["sendWebhook", ["https://x", "hi"], "send_webhook", { url: "https://x", text: "hi" }],
  ["saveTextFile", ["/tmp/t.txt", "body"], "save_text_file", { path: "/tmp/t.txt", contents: "body" }],
  ["setSecret", ["s1", "pw"], "set_secret", { serverId: "s1", secret: "pw" }],
  ["hasSecret", ["s1"], "has_secret", { serverId: "s1" }],
  ["forgetHostKey", ["h", 2222], "forget_host_key", { host: "h", port: 2222 }],
  ["takeInitialCwd", [], "take_initial_cwd", {}],
  ["setContextMenu", [false], "set_context_menu", { enabled: false }],
  ["contextMenuInstalled", [], "context_menu_installed", {}],
  ["uploadClipboardImage", ["s1"], "upload_clipboard_image", { serverId: "s1" }],
  ["uploadClipboardImage", [], "upload_clipboard_image", {}],
  ["uploadImageBytes", ["QUJD", "png", "s1"], "upload_image_bytes", { serverId: "s1", b64: "QUJD", ext: "png" }],
  ["uploadImageBytes", ["QUJD", "png"], "upload_image_bytes", { b64: "QUJD", ext: "png" }],
  ["uploadLocalImage", ["/tmp/a.png", "s1"], "upload_local_image", { serverId: "s1", path: "/tmp/a.png" }],
  ["uploadLocalImage", ["/tmp/a.png"], "upload_local_image", { path: "/tmp/a.png" }],
  ["clearPasteImages", ["s1"], "clear_paste_images", { serverId: "s1" }],
  ["clearPasteImages", [], "clear_paste_images", {}],
  ["sshConnect", [params], "ssh_connect", { params }],
  ["localConnect", [local], "local_connect", { params: local }],
  ["sendInput", ["sid", "YQ=="], "ssh_send", { sessionId: "sid", b64: "YQ==" }],
  ["resizeTerminal", ["sid", 120, 40], "ssh_resize", { sessionId: "sid", cols: 120, rows: 40 }],
  ["closeSession", ["sid"], "ssh_disconnect", { sessionId: "sid" }],
  ["sessionAck", ["sid", 65536], "session_ack", { sessionId: "sid", bytes: 65536 }],
  ["sftpConnect", ["s1"], "sftp_connect", { serverId: "s1" }],
  ["sftpList", ["f1", "/home"], "sftp_list", { id: "f1", path: "/home" }],
  ["sftpDownload", ["f1", "/r/a", "/l/a"], "sftp_download", { id: "f1", remote: "/r/a", local: "/l/a" }],
  ["sftpUpload", ["f1", "/l/a", "/r/a"], "sftp_upload", { id: "f1", local: "/l/a", remote: "/r/a" }],
  ["sftpMkdir", ["f1", "/r/d"], "sftp_mkdir", { id: "f1", path: "/r/d" }],
  ["sftpRemove", ["f1", "/r/d", true], "sftp_remove", { id: "f1", path: "/r/d", isDir: true }],
  ["sftpDisconnect", ["f1"], "sftp_disconnect", { id: "f1" }],
  ["sftpEditOpen", ["f1", "/r/a"], "sftp_edit_open", { id: "f1", path: "/r/a" }],
];

describe("api", () => {
  it("covers every command once", () => {
    expect(new Set(TABLE.map((r) => r[0])).size).toBe(37);
    expect(Object.keys(api)).toHaveLength(37);
  });

  it.each(TABLE)("%s sends its command with exactly its argument keys", async (method, args, cmd, expected) => {
    shell.handle(cmd, () => "reply");
    const fn = api[method] as (...a: unknown[]) => Promise<unknown>;
    await expect(fn(...args)).resolves.toBe("reply");
    expect(shell.invokes).toHaveLength(1);
    expect(shell.invokes[0].cmd).toBe(cmd);
    const sent = shell.invokes[0].args;
    expect(Object.keys(sent)).toEqual(Object.keys(expected));
    expect(sent).toEqual(expected);
  });

  it("passes a null argument on as null", async () => {
    shell.handle("ssh_connect", () => "sid");
    await api.sshConnect({ ...params, startup: null });
    expect((shell.invokes[0].args.params as { startup: unknown }).startup).toBeNull();
  });

  it("hands the native error text back untouched", async () => {
    shell.handle("has_secret", () => {
      throw "keyring get: no secret service";
    });
    await expect(api.hasSecret("s1")).rejects.toBe("keyring get: no secret service");
    await expect(api.loadConfig()).rejects.toBe("Command load_config not found");
  });
});
