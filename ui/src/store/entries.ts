// Entry records as the UI creates them before the native side has seen them.
import type { Server } from "../types";

export const DEFAULT_TERM = "xterm-256color";

export function newSshEntry(): Server {
  return {
    id: "",
    kind: "ssh",
    name: "",
    host: "",
    port: 22,
    user: "",
    auth: "key",
    keyRef: "",
    jump: null,
    term: DEFAULT_TERM,
    startup: "",
    applyKorvPreset: true,
    tags: [],
  };
}

export function newLocalEntry(): Server {
  return {
    id: "",
    kind: "local",
    name: "",
    path: "",
    host: "",
    port: 22,
    user: "",
    auth: "password",
    keyRef: "",
    jump: null,
    term: DEFAULT_TERM,
    startup: "",
    applyKorvPreset: false,
    tags: [],
  };
}

// Lives as long as the page: quick-connect ids never repeat within a run, but they do across runs.
let quickConnectCounter = 0;
const QUICK_CONNECT_PREFIX = "adhoc-";

export function isQuickConnectId(id: string): boolean {
  return id.startsWith(QUICK_CONNECT_PREFIX);
}

export function quickConnectEntry(target: { user: string; host: string; port: number }): Server {
  quickConnectCounter += 1;
  return {
    id: `${QUICK_CONNECT_PREFIX}${quickConnectCounter}-${target.host}`,
    kind: "ssh",
    name: `${target.user}@${target.host}`,
    host: target.host,
    port: target.port,
    user: target.user,
    auth: "password",
    keyRef: "",
    jump: null,
    term: DEFAULT_TERM,
    startup: "",
    applyKorvPreset: true,
    tags: [],
  };
}
