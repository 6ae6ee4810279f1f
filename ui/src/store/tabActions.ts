// The tab and pane actions of the store: opening entries, splitting, closing, ordering and reopening at start.
import { api } from "../bridge/api";
import type { Server } from "../types";
import type { AppState } from "./appStore";
import {
  disconnectLayout,
  findPane,
  firstPane,
  folderLabel,
  newLocalPane,
  newSshPane,
  nextPaneId,
  nextSplitId,
  nextTabId,
  panesOf,
  patchPane,
  removePane,
  setRatioIn,
  splitPane,
  type LayoutNode,
  type Pane,
  type SplitDir,
  type Tab,
} from "./layout";
import { LOCAL_SHELL_TITLE } from "./localShell";
import { reorder } from "./reorder";
import { readSavedTabs } from "./tabPersistence";

export interface LocalTabOptions {
  cwd?: string;
  startup?: string;
  serverId?: string;
}

export interface TabActions {
  openSshTab(entry: Server, password?: string): string;
  openLocalTab(title?: string, opts?: LocalTabOptions): string;
  openLocalTabInFolder(path: string): string;
  openLocalServerTab(entry: Server): string;
  connectEntry(entry: Server): Promise<void>;
  setPane(tabId: string, paneId: string, patch: Partial<Pane>): void;
  setActivePane(tabId: string, paneId: string): void;
  splitActive(dir: SplitDir): void;
  closePane(tabId: string, paneId: string): void;
  closeActivePane(): void;
  setSplitRatio(tabId: string, splitId: string, ratio: number): void;
  moveTab(draggedId: string, targetId: string, after: boolean): void;
  renameTab(tabId: string, title: string): void;
  duplicateTab(tabId: string): void;
  closeTab(tabId: string): void;
  closeOthers(tabId: string): void;
  closeTabsToRight(tabId: string): void;
  closeAllTabs(): void;
  setActive(tabId: string): void;
  nextTab(): void;
  prevTab(): void;
  gotoTab(n: number): void;
  restoreTabs(): void;
  gotoWaitingPane(): void;
  connectedSessionIds(): string[];
}

type Set = (partial: Partial<AppState>) => void;
type Get = () => AppState;

// A failing check counts as a stored secret: the connect then reports its own failure.
const hasSecretOrTrue = (id: string) => api.hasSecret(id).catch(() => true);

export function tabActions(set: Set, get: Get): TabActions {
  function appendTab(title: string, pane: Pane): string {
    const tab: Tab = { id: nextTabId(), title, layout: { type: "pane", pane }, activePaneId: pane.id };
    set({ tabs: [...get().tabs, tab], activeTabId: tab.id });
    return tab.id;
  }

  function updateTab(tabId: string, change: (tab: Tab) => Tab) {
    const tabs = get().tabs;
    let changed = false;
    const next = tabs.map((t) => {
      if (t.id !== tabId) return t;
      const u = change(t);
      changed ||= u !== t;
      return u;
    });
    if (changed) set({ tabs: next });
  }

  function withLayout(tab: Tab, layout: LayoutNode): Tab {
    return layout === tab.layout ? tab : { ...tab, layout };
  }

  const activeTab = () => get().tabs.find((t) => t.id === get().activeTabId);

  const actions: TabActions = {
    openSshTab(entry, password) {
      const pane = newSshPane(entry);
      if (!get().servers.some((s) => s.id === entry.id)) pane.adhoc = entry;
      if (password !== undefined) pane.password = password;
      const count = get().tabs.filter((t) => panesOf(t.layout).some((p) => p.serverId === entry.id)).length;
      if (count > 0) pane.title = `${pane.title} \u00b7${count + 1}`;
      return appendTab(pane.title, pane);
    },

    openLocalTab(title = "Local", opts = {}) {
      return appendTab(title, newLocalPane(title, opts));
    },

    openLocalTabInFolder(path) {
      return actions.openLocalTab(folderLabel(path), { cwd: path });
    },

    openLocalServerTab(entry) {
      const title = entry.name || (entry.path ? folderLabel(entry.path) : "") || "Local";
      const opts: LocalTabOptions = {};
      if (entry.path) opts.cwd = entry.path;
      if (entry.startup) opts.startup = entry.startup;
      if (entry.id) opts.serverId = entry.id;
      return actions.openLocalTab(title, opts);
    },

    async connectEntry(entry) {
      if (entry.kind === "local") {
        actions.openLocalServerTab(entry);
        return;
      }
      if (entry.auth === "password") {
        // A quick-connect id repeats across runs: a secret is never read for it, so its password is always asked.
        const saved = get().servers.some((s) => s.id === entry.id);
        if (!saved || !(await hasSecretOrTrue(entry.id))) {
          get().openPasswordPrompt(entry);
          return;
        }
      }
      actions.openSshTab(entry);
    },

    setPane(tabId, paneId, patch) {
      updateTab(tabId, (t) => withLayout(t, patchPane(t.layout, paneId, patch)));
    },

    setActivePane(tabId, paneId) {
      const tabs = get().tabs;
      const next = tabs.map((t) => (t.id === tabId && t.activePaneId !== paneId ? { ...t, activePaneId: paneId } : t));
      set(next.some((t, i) => t !== tabs[i]) ? { activeTabId: tabId, tabs: next } : { activeTabId: tabId });
    },

    splitActive(dir) {
      const tab = activeTab();
      const active = tab && findPane(tab.layout, tab.activePaneId);
      if (!tab || !active) return;
      const pane: Pane = { id: nextPaneId(), kind: active.kind, title: active.title, status: "connecting" };
      if (active.serverId !== undefined) pane.serverId = active.serverId;
      if (active.host !== undefined) pane.host = active.host;
      if (active.user !== undefined) pane.user = active.user;
      if (active.adhoc !== undefined) pane.adhoc = active.adhoc;
      if (active.password !== undefined) pane.password = active.password;
      const launchCwd = active.cwd ?? active.launchCwd;
      if (launchCwd !== undefined) pane.launchCwd = launchCwd;
      const layout = splitPane(tab.layout, active.id, pane, dir, nextSplitId());
      updateTab(tab.id, (t) => ({ ...t, layout, activePaneId: pane.id }));
    },

    closePane(tabId, paneId) {
      const tab = get().tabs.find((t) => t.id === tabId);
      if (!tab) return;
      const rest = removePane(tab.layout, paneId);
      if (rest === tab.layout) return; // no such pane
      if (rest === null) {
        actions.closeTab(tabId); // disconnects the pane with the rest of the tab
        return;
      }
      const pane = findPane(tab.layout, paneId);
      if (pane?.sessionId) api.closeSession(pane.sessionId).catch(() => {});
      const activePaneId = tab.activePaneId === paneId ? firstPane(rest).id : tab.activePaneId;
      updateTab(tabId, (t) => ({ ...t, layout: rest, activePaneId }));
    },

    closeActivePane() {
      const tab = activeTab();
      if (tab) actions.closePane(tab.id, tab.activePaneId);
    },

    setSplitRatio(tabId, splitId, ratio) {
      updateTab(tabId, (t) => withLayout(t, setRatioIn(t.layout, splitId, ratio)));
    },

    moveTab(draggedId, targetId, after) {
      const tabs = get().tabs;
      const next = reorder(tabs, (t) => t.id, draggedId, targetId, after);
      if (next !== tabs) set({ tabs: next });
    },

    renameTab(tabId, title) {
      updateTab(tabId, (t) => ({ ...t, title }));
    },

    duplicateTab(tabId) {
      const tab = get().tabs.find((t) => t.id === tabId);
      if (!tab) return;
      const pane = firstPane(tab.layout);
      if (pane.kind === "ssh") {
        const entry = get().servers.find((s) => s.id === pane.serverId) ?? pane.adhoc;
        if (entry) actions.openSshTab(entry);
      } else {
        actions.openLocalTab(pane.title, { cwd: pane.launchCwd, startup: pane.launchStartup });
      }
    },

    closeTab(tabId) {
      const { tabs, activeTabId } = get();
      const tab = tabs.find((t) => t.id === tabId);
      if (!tab) return;
      disconnectLayout(tab.layout);
      const rest = tabs.filter((t) => t !== tab);
      const nextActive = activeTabId !== tabId ? activeTabId : rest.length ? rest[rest.length - 1].id : null;
      set({ tabs: rest, activeTabId: nextActive });
    },

    closeOthers(tabId) {
      const tabs = get().tabs;
      const keep = tabs.find((t) => t.id === tabId);
      if (!keep) return;
      for (const t of tabs) if (t !== keep) disconnectLayout(t.layout);
      set({ tabs: [keep], activeTabId: tabId });
    },

    closeTabsToRight(tabId) {
      const { tabs, activeTabId } = get();
      const at = tabs.findIndex((t) => t.id === tabId);
      if (at < 0 || at === tabs.length - 1) return;
      for (const t of tabs.slice(at + 1)) disconnectLayout(t.layout);
      const kept = tabs.slice(0, at + 1);
      set({ tabs: kept, activeTabId: kept.some((t) => t.id === activeTabId) ? activeTabId : tabId });
    },

    closeAllTabs() {
      for (const t of get().tabs) disconnectLayout(t.layout);
      set({ tabs: [], activeTabId: null });
    },

    setActive(tabId) {
      set({ activeTabId: tabId });
    },

    nextTab() {
      const { tabs, activeTabId } = get();
      if (tabs.length < 2) return;
      const at = tabs.findIndex((t) => t.id === activeTabId);
      set({ activeTabId: tabs[(at + 1) % tabs.length].id });
    },

    prevTab() {
      const { tabs, activeTabId } = get();
      if (tabs.length < 2) return;
      const at = tabs.findIndex((t) => t.id === activeTabId);
      set({ activeTabId: tabs[(at - 1 + tabs.length) % tabs.length].id });
    },

    gotoTab(n) {
      const tab = get().tabs[n - 1];
      if (tab) set({ activeTabId: tab.id });
    },

    restoreTabs() {
      const { settings, servers } = get();
      const mode = settings?.startupMode || (settings?.restoreSessions === false ? "none" : "pinned");
      if (mode === "none") return;

      // Not awaited: entries without a password check open at once, in list order.
      const open = (entry: Server, title?: string) => {
        const go = () => {
          const id = actions.openSshTab(entry);
          if (title !== undefined) actions.renameTab(id, title);
        };
        if (entry.auth !== "password") return go();
        void hasSecretOrTrue(entry.id).then((has) => (has ? go() : get().openPasswordPrompt(entry)));
      };

      if (mode === "pinned") {
        for (const id of settings?.pinnedServers ?? []) {
          if (id === "local") {
            actions.openLocalTab(LOCAL_SHELL_TITLE);
            continue;
          }
          const entry = servers.find((s) => s.id === id);
          if (!entry) continue;
          if (entry.kind === "local") actions.openLocalServerTab(entry);
          else open(entry);
        }
        return;
      }

      for (const record of readSavedTabs()) {
        if (record.kind === "ssh") {
          const entry = servers.find((s) => s.id === record.serverId);
          if (entry) open(entry, record.title);
          continue;
        }
        const local = servers.find((s) => s.kind === "local" && s.id === record.serverId);
        if (local) actions.openLocalServerTab(local);
        else actions.openLocalTab(record.title, { cwd: record.cwd, startup: record.startup });
      }
    },

    gotoWaitingPane() {
      const { tabs, activeTabId } = get();
      const all = tabs.flatMap((t) => panesOf(t.layout).map((pane) => ({ tabId: t.id, pane })));
      let candidates = all.filter((c) => c.pane.agentState === "waiting");
      if (candidates.length === 0) candidates = all.filter((c) => c.pane.agentState === "stalled");
      if (candidates.length === 0) return;
      const active = tabs.find((t) => t.id === activeTabId);
      const at = candidates.findIndex((c) => c.tabId === activeTabId && c.pane.id === active?.activePaneId);
      const next = candidates[(at + 1) % candidates.length];
      actions.setActivePane(next.tabId, next.pane.id);
    },

    connectedSessionIds() {
      return get()
        .tabs.flatMap((t) => panesOf(t.layout))
        .filter((p) => p.sessionId && p.status === "connected")
        .map((p) => p.sessionId as string);
    },
  };
  return actions;
}
