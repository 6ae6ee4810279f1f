// The open tabs are kept in local storage so the next start can reopen them: one record per tab, taken from its
// first pane (no split layout, no password, no live folder).
import { firstPane, type Tab } from "./layout";
import { readStorage, STORAGE_KEYS, writeStorage } from "./storage";

export interface SavedTab {
  kind: string;
  serverId?: string;
  title?: string;
  cwd?: string;
  startup?: string;
}

export function savedTabRecord(tab: Tab): SavedTab {
  const pane = firstPane(tab.layout);
  const record: SavedTab = { kind: pane.kind } as SavedTab;
  if (pane.serverId !== undefined) record.serverId = pane.serverId;
  record.title = tab.title;
  if (pane.launchCwd !== undefined) record.cwd = pane.launchCwd;
  if (pane.launchStartup !== undefined) record.startup = pane.launchStartup;
  return record;
}

const text = (v: unknown) => (typeof v === "string" ? v : undefined);

/** The saved list; a missing, unreadable or non-list value counts as empty, and malformed records are skipped. */
export function readSavedTabs(): SavedTab[] {
  let value: unknown;
  try {
    value = JSON.parse(readStorage(STORAGE_KEYS.tabs) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const records: SavedTab[] = [];
  for (const item of value) {
    if (typeof item !== "object" || item === null) continue;
    const r = item as Record<string, unknown>;
    records.push({
      kind: text(r.kind) ?? "",
      serverId: text(r.serverId),
      title: text(r.title),
      cwd: text(r.cwd),
      startup: text(r.startup),
    });
  }
  return records;
}

// The last text written in this page's life; pane updates that change nothing saved write nothing.
let lastWritten = "";

export function persistTabs(tabs: Tab[]): void {
  const json = JSON.stringify(tabs.map(savedTabRecord));
  if (json === lastWritten) return;
  lastWritten = json;
  writeStorage(STORAGE_KEYS.tabs, json);
}
