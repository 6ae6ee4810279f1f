// The UI's single state container: the configuration cache, settings, open tabs, dialogs and view preferences,
// with every action that changes them. Actions change the store first and tell the native side afterwards.
import { create } from "zustand";
import { api } from "../bridge/api";
import { loadLocale, saveLocale } from "../i18n/translate";
import { applyTheme, getTheme, loadThemeId, saveThemeId } from "../theme/theme";
import type { Config, Server, Settings, Snippet } from "../types";
import { newSshEntry } from "./entries";
import type { Tab } from "./layout";
import { reorder } from "./reorder";
import { secretGone, secretStored } from "./secretPresence";
import { fallbackSettings } from "./settings";
import { SettingsSaver } from "./settingsSaver";
import { readStorage, STORAGE_KEYS, writeStorage } from "./storage";
import { tabActions, type TabActions } from "./tabActions";
import { persistTabs } from "./tabPersistence";

export interface AppFields {
  config: Config | null;
  settings: Settings | null;
  servers: Server[];
  folders: string[];
  snippets: Snippet[];
  tabs: Tab[];
  activeTabId: string | null;
  editing: Server | null;
  sftpTarget: { serverId: string; name: string } | null;
  passwordPrompt: Server | null;
  /** Prompts waiting behind the one shown, in the order they were asked for. */
  passwordQueue: Server[];
  themeId: string;
  locale: string;
  sidebarMode: string;
  sidebarWidth: number;
  autoHide: boolean;
  paletteOpen: boolean;
  settingsOpen: boolean;
  broadcast: boolean;
  toastMsg: string | null;
}

export interface StoreActions {
  setTheme(id: string): void;
  setLocale(locale: string): void;
  toggleSidebar(): void;
  setSidebarMode(mode: string): void;
  setSidebarWidth(width: number): void;
  toggleAutoHide(flag?: boolean): void;
  togglePalette(flag?: boolean): void;
  toggleSettings(flag?: boolean): void;
  toggleBroadcast(flag?: boolean): void;
  loadConfig(): Promise<void>;
  updateSettings(patch: Partial<Settings>): void;
  /** Saves a settings change still waiting for its delay at once; resolves when the save has answered. */
  flushSettings(): Promise<void>;
  saveSnippets(list: Snippet[]): Promise<boolean>;
  /** `onStored` learns the stored record (a new entry's id) as soon as the native side has it. */
  upsertServer(entry: Server, secret?: string, onStored?: (stored: Server) => void): Promise<void>;
  removeServer(id: string): Promise<void>;
  assignFolder(id: string, folder: string | null): Promise<void>;
  createFolder(name: string): Promise<void>;
  renameFolder(oldName: string, newName: string): Promise<void>;
  deleteFolder(name: string): Promise<void>;
  moveServer(draggedId: string, targetId: string, after: boolean): void;
  persistServerOrder(): Promise<void>;
  togglePin(id: string): void;
  openEditor(entry?: Server): void;
  closeEditor(): void;
  openSftp(entry: Server): void;
  closeSftp(): void;
  /** Shows the prompt, or queues it behind the one shown. */
  openPasswordPrompt(entry: Server): void;
  /** Closes the prompt shown; the next one waiting follows. */
  closePasswordPrompt(): void;
  showToast(text: string, ms?: number): void;
}

export type AppState = AppFields & StoreActions & TabActions;

export const SIDEBAR_WIDTH_DEFAULT = 252;
export const SETTINGS_SAVE_DELAY_MS = 400;

let toastTimer: ReturnType<typeof setTimeout> | undefined;

function storedSidebarWidth(): number {
  const width = Number(readStorage(STORAGE_KEYS.sidebarWidth));
  return Number.isNaN(width) || width === 0 ? SIDEBAR_WIDTH_DEFAULT : width;
}

function renameInCollapsedFolders(oldName: string, newName: string) {
  try {
    const list: unknown = JSON.parse(readStorage(STORAGE_KEYS.collapsedFolders) ?? "null");
    if (Array.isArray(list) && list.includes(oldName)) {
      writeStorage(STORAGE_KEYS.collapsedFolders, JSON.stringify(list.map((n) => (n === oldName ? newName : n))));
    }
  } catch {
    // an unreadable list is the sidebar's to replace
  }
}

// Reads the store only when a change is saved, long after the store exists.
const settingsSaver: SettingsSaver = new SettingsSaver({
  current: (): Settings | null => appStore.getState().settings,
  loaded: (): boolean => appStore.getState().config !== null,
  save: (settings) => api.saveSettings(settings),
  delayMs: SETTINGS_SAVE_DELAY_MS,
});

export const appStore = create<AppState>()((set, get) => ({
  config: null,
  settings: null,
  servers: [],
  folders: [],
  snippets: [],
  tabs: [],
  activeTabId: null,
  editing: null,
  sftpTarget: null,
  passwordPrompt: null,
  passwordQueue: [],
  themeId: loadThemeId(),
  locale: loadLocale(),
  sidebarMode: readStorage(STORAGE_KEYS.sidebarMode) || "full",
  sidebarWidth: storedSidebarWidth(),
  autoHide: readStorage(STORAGE_KEYS.autoHide) === "1",
  paletteOpen: false,
  settingsOpen: false,
  broadcast: false,
  toastMsg: null,

  setTheme(id) {
    applyTheme(getTheme(id));
    saveThemeId(id);
    set({ themeId: id });
  },
  setLocale(locale) {
    saveLocale(locale);
    set({ locale });
  },
  toggleSidebar() {
    get().setSidebarMode(get().sidebarMode === "full" ? "rail" : "full");
  },
  setSidebarMode(mode) {
    writeStorage(STORAGE_KEYS.sidebarMode, mode);
    set({ sidebarMode: mode });
  },
  setSidebarWidth(width) {
    const w = Math.min(460, Math.max(180, Math.round(width)));
    writeStorage(STORAGE_KEYS.sidebarWidth, String(w));
    set({ sidebarWidth: w });
  },
  toggleAutoHide(flag) {
    const autoHide = flag ?? !get().autoHide;
    writeStorage(STORAGE_KEYS.autoHide, autoHide ? "1" : "0");
    set({ autoHide });
  },
  togglePalette: (flag) => set({ paletteOpen: flag ?? !get().paletteOpen }),
  toggleSettings: (flag) => set({ settingsOpen: flag ?? !get().settingsOpen }),
  toggleBroadcast: (flag) => set({ broadcast: flag ?? !get().broadcast }),

  async loadConfig() {
    settingsSaver.loadStarted();
    try {
      const config = await api.loadConfig();
      set({
        config,
        settings: settingsSaver.overlay(config.settings),
        servers: config.servers,
        folders: config.folders.map((f) => f.name),
        snippets: config.snippets ?? [],
      });
    } finally {
      settingsSaver.loadEnded();
    }
  },

  updateSettings(patch) {
    const base = get().settings ?? fallbackSettings(get().themeId);
    set({ settings: { ...base, ...patch } });
    if (patch.theme) get().setTheme(patch.theme);
    settingsSaver.changed(patch);
  },

  flushSettings: () => settingsSaver.saveNow(),

  async saveSnippets(list) {
    set({ snippets: list });
    let saved = true;
    try {
      await api.saveSnippets(list);
    } catch (e) {
      saved = false;
      console.error("saveSnippets", e);
    }
    // Picks up the ids given to new snippets. The list is saved even when this fails.
    await get()
      .loadConfig()
      .catch((e) => console.error("loadConfig", e));
    return saved;
  },

  async upsertServer(entry, secret, onStored) {
    const stored = await api.saveServer(entry);
    onStored?.(stored);
    if (secret) {
      await api.setSecret(stored.id, secret);
      secretStored(stored.id);
    }
    await get().loadConfig();
  },

  async removeServer(id) {
    await api.deleteServer(id);
    secretGone(id);
    await get().loadConfig();
  },

  async assignFolder(id, folder) {
    const entry = get().servers.find((s) => s.id === id);
    if (!entry || (entry.folder ?? null) === folder) return;
    const moved = { ...entry, folder };
    set({ servers: get().servers.map((s) => (s === entry ? moved : s)) });
    try {
      await api.saveServer(moved);
    } catch (e) {
      console.error("assignFolder", e);
    }
  },

  async createFolder(name) {
    const folder = name.trim();
    if (!folder || get().folders.includes(folder)) return;
    const folders = [...get().folders, folder];
    set({ folders });
    try {
      await api.saveFolders(folders);
    } catch (e) {
      console.error("createFolder", e);
    }
  },

  async renameFolder(oldName, newName) {
    const name = newName.trim();
    if (!name || name === oldName || get().folders.includes(name)) return;
    renameInCollapsedFolders(oldName, name);
    const folders = get().folders.map((f) => (f === oldName ? name : f));
    const servers = get().servers.map((s) => (s.folder === oldName ? { ...s, folder: name } : s));
    set({ folders, servers });
    await api.saveFolders(folders).catch(() => {});
    for (const s of servers) if (s.folder === name) await api.saveServer(s).catch(() => {});
  },

  async deleteFolder(name) {
    const folders = get().folders.filter((f) => f !== name);
    const before = get().servers;
    const servers = before.map((s) => (s.folder === name ? { ...s, folder: null } : s));
    const ungrouped = servers.filter((s, i) => s !== before[i]);
    set({ folders, servers });
    await api.saveFolders(folders).catch(() => {});
    for (const s of ungrouped) await api.saveServer(s).catch(() => {});
  },

  moveServer(draggedId, targetId, after) {
    const servers = get().servers;
    const next = reorder(servers, (s) => s.id, draggedId, targetId, after);
    if (next !== servers) set({ servers: next });
  },

  async persistServerOrder() {
    try {
      await api.saveServerOrder(get().servers.map((s) => s.id));
    } catch (e) {
      console.error("saveServerOrder", e);
    }
  },

  togglePin(id) {
    const pinned = get().settings?.pinnedServers ?? [];
    const next = pinned.includes(id) ? pinned.filter((p) => p !== id) : [...pinned, id];
    get().updateSettings({ pinnedServers: next });
  },

  openEditor: (entry) => set({ editing: entry ?? newSshEntry() }),
  closeEditor: () => set({ editing: null }),
  openSftp: (entry) => set({ sftpTarget: { serverId: entry.id, name: entry.name || entry.host } }),
  closeSftp: () => set({ sftpTarget: null }),
  openPasswordPrompt(entry) {
    // Each opening is a record of its own: one entry asked for twice (two saved tabs of it) is two prompts.
    const opening = { ...entry };
    if (get().passwordPrompt === null) set({ passwordPrompt: opening });
    else set({ passwordQueue: [...get().passwordQueue, opening] });
  },
  closePasswordPrompt() {
    const [next = null, ...rest] = get().passwordQueue;
    set({ passwordPrompt: next, passwordQueue: rest });
  },

  showToast(text, ms = 4000) {
    set({ toastMsg: text });
    clearTimeout(toastTimer);
    toastTimer = undefined;
    if (ms > 0) toastTimer = setTimeout(() => set({ toastMsg: null }), ms);
  },

  ...tabActions(set, get),
}));

appStore.subscribe((state, prev) => {
  if (state.tabs !== prev.tabs) persistTabs(state.tabs);
});
