// One method per native command. Each sends exactly its argument keys and hands back the reply or the error text
// untouched; an undefined argument is left out of the object altogether (a missing serverId means this machine).
import { invoke } from "../platform/shell";
import type { Config, ConnectParams, LocalParams, Server, Settings, SftpEntry, Snippet, UsageSummary } from "../types";

function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const sent: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) sent[key] = value;
  return invoke<T>(cmd, sent);
}

export const api = {
  loadConfig: () => call<Config>("load_config"),
  saveServer: (server: Server) => call<Server>("save_server", { server }),
  deleteServer: (id: string) => call<null>("delete_server", { id }),
  saveServerOrder: (ids: string[]) => call<null>("save_server_order", { ids }),
  saveFolders: (folders: string[]) => call<null>("save_folders", { folders }),
  importSshConfig: () => call<number>("import_ssh_config"),
  configPath: () => call<string>("config_path"),
  saveSettings: (settings: Settings) => call<null>("save_settings", { settings }),
  saveSnippets: (snippets: Snippet[]) => call<null>("save_snippets", { snippets }),
  usageToday: () => call<UsageSummary>("usage_today"),
  usageRemote: (serverId: string) => call<UsageSummary>("usage_remote", { serverId }),
  sendWebhook: (url: string, text: string) => call<null>("send_webhook", { url, text }),
  saveTextFile: (path: string, contents: string) => call<null>("save_text_file", { path, contents }),
  setSecret: (serverId: string, secret: string) => call<null>("set_secret", { serverId, secret }),
  hasSecret: (serverId: string) => call<boolean>("has_secret", { serverId }),
  forgetHostKey: (host: string, port: number) => call<null>("forget_host_key", { host, port }),
  takeInitialCwd: () => call<string | null>("take_initial_cwd"),
  setContextMenu: (enabled: boolean) => call<null>("set_context_menu", { enabled }),
  contextMenuInstalled: () => call<boolean>("context_menu_installed"),
  uploadClipboardImage: (serverId?: string) => call<string | null>("upload_clipboard_image", { serverId }),
  uploadImageBytes: (b64: string, ext: string, serverId?: string) =>
    call<string>("upload_image_bytes", { serverId, b64, ext }),
  uploadLocalImage: (path: string, serverId?: string) => call<string>("upload_local_image", { serverId, path }),
  clearPasteImages: (serverId?: string) => call<number>("clear_paste_images", { serverId }),
  sshConnect: (params: ConnectParams) => call<string>("ssh_connect", { params }),
  localConnect: (params: LocalParams) => call<string>("local_connect", { params }),
  sendInput: (sessionId: string, b64: string) => call<null>("ssh_send", { sessionId, b64 }),
  resizeTerminal: (sessionId: string, cols: number, rows: number) =>
    call<null>("ssh_resize", { sessionId, cols, rows }),
  closeSession: (sessionId: string) => call<null>("ssh_disconnect", { sessionId }),
  sessionAck: (sessionId: string, bytes: number) => call<null>("session_ack", { sessionId, bytes }),
  sftpConnect: (serverId: string) => call<{ id: string; home: string }>("sftp_connect", { serverId }),
  sftpList: (id: string, path: string) => call<SftpEntry[]>("sftp_list", { id, path }),
  sftpDownload: (id: string, remote: string, local: string) => call<null>("sftp_download", { id, remote, local }),
  sftpUpload: (id: string, local: string, remote: string) => call<null>("sftp_upload", { id, local, remote }),
  sftpMkdir: (id: string, path: string) => call<null>("sftp_mkdir", { id, path }),
  sftpRemove: (id: string, path: string, isDir: boolean) => call<null>("sftp_remove", { id, path, isDir }),
  sftpDisconnect: (id: string) => call<null>("sftp_disconnect", { id }),
  sftpEditOpen: (id: string, path: string) => call<string>("sftp_edit_open", { id, path }),
};

export type Api = typeof api;
