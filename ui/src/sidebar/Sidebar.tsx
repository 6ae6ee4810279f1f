// The catalogue column: search with quick connect, entries grouped in folders with drag reorder and menus, the
// foot buttons and the settings line.
import { useEffect, useMemo, useRef, useState } from "react";
import type { MouseEvent as ReactMouseEvent, PointerEvent as ReactPointerEvent } from "react";
import { api } from "../bridge/api";
import { confirmDialog } from "../dialogs/confirmDialog";
import { menuItems, PopupMenu } from "../hooks/PopupMenu";
import { useReorderDrag } from "../hooks/useReorderDrag";
import { GearIcon, LocalShellIcon, ServerIcon } from "../icons";
import { useTranslate } from "../i18n/useTranslate";
import { appStore } from "../store/appStore";
import { newLocalEntry, quickConnectEntry } from "../store/entries";
import { LOCAL_SHELL_TITLE } from "../store/localShell";
import { getTheme, themeGradient } from "../theme/theme";
import type { Server } from "../types";
import {
  buildCatalogue,
  canReorder,
  entryLabel,
  entryStates,
  folderOf,
  loadCollapsed,
  parseQuickConnect,
  saveCollapsed,
  type EntryState,
} from "./catalogue";

// A stable empty list: a selector that made a new one on every call would never settle.
const NO_PINS: string[] = [];

export const ERROR_TOAST_MS = 6000;
const STATE_GLYPH: Record<EntryState, string> = { connected: "\u25cf", connecting: "\u25cd", idle: "\u25cb" };

type MenuState =
  { kind: "entry"; x: number; y: number; id: string | null } | { kind: "folder"; x: number; y: number; name: string };

export function openLocalShell() {
  appStore.getState().openLocalTab(LOCAL_SHELL_TITLE);
}

async function importFromSshConfig(t: ReturnType<typeof useTranslate>) {
  const s = appStore.getState();
  try {
    const n = await api.importSshConfig();
    await appStore.getState().loadConfig();
    s.showToast(t("ssh.imported", { n }));
  } catch (e) {
    s.showToast(String(e), ERROR_TOAST_MS);
  }
}

async function deleteEntry(t: ReturnType<typeof useTranslate>, entry: Server) {
  if (!(await confirmDialog(t("term.confirmDeleteServer", { name: entryLabel(entry) })))) return;
  await appStore
    .getState()
    .removeServer(entry.id)
    .catch(() => {}); // the list stays as it was
}

/** An inline name input: Enter ends it, Escape ends it without a name, and so does losing the focus. */
function NameInput(props: { className: string; initial: string; placeholder?: string; onEnd(name: string): void }) {
  const cancelled = useRef(false);
  const ended = useRef(false);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const end = (value: string) => {
    if (ended.current) return;
    ended.current = true;
    const name = cancelled.current ? "" : value.trim();
    cancelled.current = false;
    props.onEnd(name);
  };
  return (
    <input
      ref={ref}
      className={props.className}
      defaultValue={props.initial}
      placeholder={props.placeholder}
      onClick={(e) => e.stopPropagation()}
      onPointerDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        if (e.key === "Enter") end(e.currentTarget.value);
        else if (e.key === "Escape") {
          cancelled.current = true;
          end(e.currentTarget.value);
        }
      }}
      onBlur={(e) => end(e.currentTarget.value)}
    />
  );
}

export function Sidebar({ overlay = false }: { overlay?: boolean }) {
  const t = useTranslate();
  const servers = appStore((s) => s.servers);
  const folders = appStore((s) => s.folders);
  const tabs = appStore((s) => s.tabs);
  const themeId = appStore((s) => s.themeId);
  const width = appStore((s) => s.sidebarWidth);
  const autoHide = appStore((s) => s.autoHide);
  const pinned = appStore((s) => s.settings?.pinnedServers ?? NO_PINS);
  const [search, setSearch] = useState("");
  const [collapsed, setCollapsed] = useState(loadCollapsed);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [creating, setCreating] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);

  const catalogue = useMemo(() => buildCatalogue(servers, folders, search), [servers, folders, search]);
  const states = useMemo(() => entryStates(tabs), [tabs]);
  const quick = parseQuickConnect(search);
  const theme = getTheme(themeId);
  const s = appStore.getState;

  const { dragId, dropZone, startProps } = useReorderDrag({
    axis: "y",
    enabled: () => search.trim() === "",
    canMove: (a, b) => canReorder(s().servers, a, b),
    onMove: (a, b, after) => s().moveServer(a, b, after),
    onCommit: (id, zone) => {
      const entry = s().servers.find((e) => e.id === id);
      if (zone !== null && entry && folderOf(entry) !== zone) void s().assignFolder(id, zone);
      void s().persistServerOrder();
    },
    onTap: (id) => {
      const entry = s().servers.find((e) => e.id === id);
      if (entry) void s().connectEntry(entry);
    },
  });

  const toggleGroup = (name: string) => {
    const next = new Set(collapsed);
    if (next.has(name)) next.delete(name);
    else next.add(name);
    setCollapsed(next);
    saveCollapsed(next);
  };

  const openMenu = (e: ReactMouseEvent, m: MenuState) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu(m);
  };

  const row = (entry: Server) => {
    const state = states.get(entry.id) ?? "idle";
    const local = entry.kind === "local";
    const stop = {
      onClick: (e: ReactMouseEvent) => e.stopPropagation(),
      onPointerDown: (e: ReactPointerEvent) => e.stopPropagation(),
    };
    return (
      <div
        key={entry.id}
        className={"srow" + (dragId === entry.id ? " dragging" : "")}
        data-reorder-id={entry.id}
        {...startProps(entry.id)}
        onContextMenu={(e) => openMenu(e, { kind: "entry", x: e.clientX, y: e.clientY, id: entry.id })}
      >
        <span className={"srow-glyph " + state}>{STATE_GLYPH[state]}</span>
        <span className="srow-type" title={local ? "Local" : "SSH"}>
          {local ? <LocalShellIcon /> : <ServerIcon />}
        </span>
        <div className="srow-main">
          <div className="srow-name">
            {pinned.includes(entry.id) && (
              <span className="srow-pin" title={t("tab.pinned")}>
                {"\ud83d\udccc "}
              </span>
            )}
            {entryLabel(entry)}
          </div>
          <div className="srow-host">{local ? (entry.path ?? "") : `${entry.user}@${entry.host}:${entry.port}`}</div>
        </div>
        <span className="srow-tools">
          {!local && (
            <button
              type="button"
              title={t("sidebar.files")}
              {...stop}
              onClick={(e) => (e.stopPropagation(), s().openSftp(entry))}
            >
              {"\u229e"}
            </button>
          )}
          <button
            type="button"
            title={t("sidebar.editServer")}
            {...stop}
            onClick={(e) => (e.stopPropagation(), s().openEditor(entry))}
          >
            {"\u270e"}
          </button>
          <button
            type="button"
            className="del"
            title={t("sidebar.deleteServer")}
            {...stop}
            onClick={(e) => {
              e.stopPropagation();
              void deleteEntry(t, entry);
            }}
          >
            {"\u2715"}
          </button>
        </span>
      </div>
    );
  };

  const closeMenu = () => setMenu(null);
  const item = menuItems(closeMenu);

  const entryMenu = (m: MenuState & { kind: "entry" }) => {
    const entry = m.id === null ? undefined : servers.find((e) => e.id === m.id);
    if (!entry) {
      return (
        <PopupMenu at={m} onClose={closeMenu}>
          {item(t("connect.addServer"), () => s().openEditor())}
          {item(t("connect.addLocal"), () => s().openEditor(newLocalEntry()))}
          {item(t("folder.new"), () => {
            setRenaming(null);
            setCreating(true);
          })}
          {item(t("ssh.import"), () => void importFromSshConfig(t))}
          <div className="menu-sep" />
          {item(t("connect.localShell"), openLocalShell)}
        </PopupMenu>
      );
    }
    const isPinned = pinned.includes(entry.id);
    return (
      <PopupMenu at={m} onClose={closeMenu}>
        {item(t(entry.kind === "local" ? "sidebar.open" : "sidebar.connect"), () => void s().connectEntry(entry))}
        {entry.kind !== "local" && item(t("sidebar.files"), () => s().openSftp(entry))}
        {item(t(isPinned ? "tab.unpin" : "tab.pin"), () => s().togglePin(entry.id))}
        {item(t("sidebar.editServer"), () => s().openEditor(entry))}
        {folderOf(entry) !== null && item(t("folder.removeFrom"), () => void s().assignFolder(entry.id, null))}
        <div className="menu-sep" />
        {item(t("sidebar.deleteServer"), () => void deleteEntry(t, entry))}
      </PopupMenu>
    );
  };

  const folderMenu = (m: MenuState & { kind: "folder" }) => (
    <PopupMenu at={m} onClose={closeMenu}>
      {item(t("folder.rename"), () => {
        setCreating(false);
        setRenaming(m.name);
      })}
      {item(
        t("folder.delete"),
        () =>
          void confirmDialog(t("folder.deleteConfirm", { name: m.name })).then((yes) => {
            if (yes) void s().deleteFolder(m.name);
          }),
      )}
    </PopupMenu>
  );

  const showEmpty = catalogue.matches.length === 0 && !quick && folders.length === 0 && !creating;

  return (
    <aside className={"sidebar tui" + (overlay ? " overlay" : "")} style={{ width }}>
      <div className="tui-head">
        <span className="tui-brand">
          <span className="tui-bar">{"\u258e"}</span>KORVALIN
        </span>
        <span className="tui-ver">v1.2</span>
        <span className="tui-head-spacer" />
        <button
          type="button"
          className={"tui-icon" + (autoHide ? " active" : "")}
          title={t("sidebar.autoHide")}
          onClick={() => s().toggleAutoHide()}
        >
          {"\u21f2"}
        </button>
        <button
          type="button"
          className="tui-icon"
          title={t("sidebar.collapse")}
          onClick={() => s().setSidebarMode("rail")}
        >
          {"\u00ab"}
        </button>
      </div>
      <div className="tui-search">
        <span className="tui-sigil">{"\u2315"}</span>
        <input
          value={search}
          placeholder={t("sidebar.search")}
          spellCheck={false}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>
      <div className="tui-section">
        <span>{t("sidebar.servers")}</span>
        <span className="section-import" title={t("ssh.import")} onClick={() => void importFromSshConfig(t)}>
          {"\u2b73 config"}
        </span>
        <span className="tui-count">{catalogue.matches.length}</span>
      </div>
      <div
        className="server-list"
        onContextMenu={(e) => openMenu(e, { kind: "entry", x: e.clientX, y: e.clientY, id: null })}
      >
        {quick && (
          <div className="srow adhoc" onClick={() => void s().connectEntry(quickConnectEntry(quick))}>
            <span className="srow-glyph idle">{"\u26a1"}</span>
            <div className="srow-main">
              <div className="srow-name">{t("ssh.quickConnect")}</div>
              <div className="srow-host">{`${quick.user}@${quick.host}:${quick.port}`}</div>
            </div>
          </div>
        )}
        {creating && (
          <div className="group-head group-create">
            <span className="group-chevron">{"\u25be"}</span>
            <NameInput
              className="group-name-input"
              initial=""
              placeholder={t("folder.namePlaceholder")}
              onEnd={(name) => {
                setCreating(false);
                if (name) void s().createFolder(name);
              }}
            />
          </div>
        )}
        {showEmpty && <div className="empty">{t("sidebar.empty")}</div>}
        {catalogue.ungrouped.map(row)}
        {catalogue.groups.map((g) => {
          const closed = collapsed.has(g.name) && !catalogue.searching;
          return (
            <div className="group" key={"group:" + g.name}>
              <div
                className={"group-head" + (dropZone === g.name && dragId !== null ? " drop" : "")}
                data-drop-zone={g.name}
                onClick={() => toggleGroup(g.name)}
                onContextMenu={(e) => openMenu(e, { kind: "folder", x: e.clientX, y: e.clientY, name: g.name })}
              >
                <span className="group-chevron">{closed ? "\u25b8" : "\u25be"}</span>
                {renaming === g.name ? (
                  <NameInput
                    className="group-rename"
                    initial={g.name}
                    onEnd={(name) => {
                      setRenaming(null);
                      if (!name || name === g.name) return;
                      if (collapsed.has(g.name) && !s().folders.includes(name)) {
                        const next = new Set(collapsed);
                        next.delete(g.name);
                        next.add(name);
                        setCollapsed(next);
                      }
                      void s().renameFolder(g.name, name);
                    }}
                  />
                ) : (
                  <span className="group-name">{g.name}</span>
                )}
                <span className="tui-count">{g.entries.length}</span>
              </div>
              {!closed && g.entries.map(row)}
            </div>
          );
        })}
      </div>
      <div className="connect-foot">
        <button type="button" className="btn" onClick={openLocalShell}>
          {"+ " + t("connect.localShell")}
        </button>
        <button type="button" className="btn" onClick={() => s().openEditor()}>
          {t("connect.addServer")}
        </button>
      </div>
      <div className="tui-status">
        <button
          type="button"
          className="status-settings"
          title={t("common.settings") + " (Ctrl+,)"}
          onClick={() => s().toggleSettings(true)}
        >
          <GearIcon />
          <span className="status-settings-label">{t("common.settings")}</span>
        </button>
        <span className="tui-status-spacer" />
        <span className="tui-theme-dot" style={{ background: themeGradient(theme.swatch) }} />
        <span className="tui-theme-name">{theme.name}</span>
      </div>
      <div
        className="sidebar-resize"
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          try {
            e.currentTarget.setPointerCapture(e.pointerId);
          } catch {
            // moves still arrive while the pointer stays over the handle
          }
        }}
        onPointerMove={(e) => {
          if (e.buttons === 1) s().setSidebarWidth(e.clientX); // the primary button alone
        }}
      />
      {menu?.kind === "entry" && entryMenu(menu)}
      {menu?.kind === "folder" && folderMenu(menu)}
    </aside>
  );
}
