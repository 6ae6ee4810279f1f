// Records as they cross the command boundary (camelCase JSON keys, as the native side writes them).

export interface Forward {
  localPort: number;
  remoteHost: string;
  remotePort: number;
}

export interface Server {
  id: string;
  kind: string;
  name: string;
  folder?: string | null;
  path?: string | null;
  host: string;
  port: number;
  user: string;
  auth: string;
  keyRef?: string | null;
  jump?: string | null;
  term: string;
  startup?: string | null;
  applyKorvPreset: boolean;
  forwards?: Forward[];
  tags: string[];
}

export interface Folder {
  name: string;
}

export interface Snippet {
  id: string;
  name: string;
  body: string;
  sendEnter: boolean;
}

export interface Settings {
  theme: string;
  font: string;
  fontSize: number;
  scrollback: number;
  cursorStyle: string;
  cursorBlink: boolean;
  copyOnSelect: boolean;
  lineHeight: number | null;
  termPadBottom: number;
  rightClick: string;
  defaultShell: string;
  restoreSessions: boolean;
  startupMode: string;
  pinnedServers: string[];
  keybinds: Record<string, string>;
  autoReconnect: boolean;
  visualBell: boolean;
  agentDetect: boolean;
  notifyEnabled: boolean;
  notifyAgentsOnly: boolean;
  pasteUpload: boolean;
  webhookUrl: string;
  remoteUsage: boolean;
}

export interface Config {
  version: number;
  settings: Settings;
  folders: Folder[];
  servers: Server[];
  snippets?: Snippet[];
}

export interface ConnectParams {
  host: string;
  port: number;
  user: string;
  auth: string;
  serverId?: string;
  password?: string;
  keyPath?: string;
  term: string;
  cols: number;
  rows: number;
  startup: string | null;
  applyKorvPreset: boolean;
  jumpServerId?: string;
  forwards: Forward[];
}

export interface LocalParams {
  shell?: string | null;
  cwd?: string | null;
  cols: number;
  rows: number;
  startup?: string | null;
}

export interface SftpEntry {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  mtime: number;
}

export interface UsageSummary {
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
  costUsd: number;
  messages: number;
  found: boolean;
}

export interface DataPayload {
  sessionId: string;
  b64: string;
}

export interface ClosedPayload {
  sessionId: string;
  reason: string;
}

export interface FirstKeyPayload {
  host: string;
  port: number;
  fingerprint: string;
}

export interface SftpEditPayload {
  error: string;
  name: string;
}
