// The sidebar's view of the catalogue: quick-connect text, the search filter, folder groups, the connection
// state of each entry and the collapsed folders kept in local storage.
import { panesOf, type Tab } from "../store/layout";
import { readStorage, STORAGE_KEYS, writeStorage } from "../store/storage";
import type { Server } from "../types";

export interface QuickConnectTarget {
  user: string;
  host: string;
  port: number;
}

const QUICK_CONNECT = /^([^@\s]+)@([^@:\s]+)(?::(\d+))?$/;

/** "user@host" or "user@host:port" (trimmed); the port has no range test. */
export function parseQuickConnect(text: string): QuickConnectTarget | null {
  const m = QUICK_CONNECT.exec(text.trim());
  if (!m) return null;
  return { user: m[1], host: m[2], port: m[3] === undefined ? 22 : Number(m[3]) };
}

/** The name shown for an entry: its name, else its host, else its path. */
export function entryLabel(s: Server): string {
  return s.name || s.host || s.path || "";
}

/** The folder of an entry; missing, null and empty all mean none. */
export const folderOf = (s: Server): string | null => s.folder || null;

export function passesFilter(s: Server, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const fields = [s.name, s.host, s.path ?? "", ...(s.tags ?? [])];
  return fields.some((f) => (f ?? "").toLowerCase().includes(q));
}

export interface Group {
  name: string;
  entries: Server[];
}

export interface Catalogue {
  searching: boolean;
  /** Entries that pass the filter, in saved order. */
  matches: Server[];
  ungrouped: Server[];
  groups: Group[];
}

export function buildCatalogue(servers: Server[], folders: string[], search: string): Catalogue {
  const searching = search.trim() !== "";
  const matches = servers.filter((s) => passesFilter(s, search));
  const ungrouped = matches.filter((s) => folderOf(s) === null);
  const used: string[] = [];
  for (const s of matches) {
    const f = folderOf(s);
    if (f !== null && !used.includes(f)) used.push(f);
  }
  const names = [...folders.filter((f) => !searching || used.includes(f)), ...used.filter((f) => !folders.includes(f))];
  const groups = names.map((name) => ({ name, entries: matches.filter((s) => folderOf(s) === name) }));
  return { searching, matches, ungrouped, groups: searching ? groups.filter((g) => g.entries.length > 0) : groups };
}

export type EntryState = "connected" | "connecting" | "idle";

/** For each entry id with a pane: connected if any pane is, else connecting if any is, else idle. */
export function entryStates(tabs: Tab[]): Map<string, EntryState> {
  const states = new Map<string, EntryState>();
  for (const tab of tabs) {
    for (const pane of panesOf(tab.layout)) {
      if (pane.serverId === undefined) continue;
      const was = states.get(pane.serverId) ?? "idle";
      if (pane.status === "connected" || was === "connected") states.set(pane.serverId, "connected");
      else if (pane.status === "connecting" || was === "connecting") states.set(pane.serverId, "connecting");
      else states.set(pane.serverId, "idle");
    }
  }
  return states;
}

/** Entries move only among the entries of their own folder (or among the ungrouped ones). */
export function canReorder(servers: Server[], draggedId: string, targetId: string): boolean {
  const a = servers.find((s) => s.id === draggedId);
  const b = servers.find((s) => s.id === targetId);
  return !!a && !!b && folderOf(a) === folderOf(b);
}

export function loadCollapsed(): Set<string> {
  try {
    const list: unknown = JSON.parse(readStorage(STORAGE_KEYS.collapsedFolders) ?? "[]");
    return new Set(Array.isArray(list) ? list.filter((n): n is string => typeof n === "string") : []);
  } catch {
    return new Set();
  }
}

export function saveCollapsed(names: Set<string>): void {
  writeStorage(STORAGE_KEYS.collapsedFolders, JSON.stringify([...names]));
}
