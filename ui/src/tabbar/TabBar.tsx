// The strip of open tabs: status dot, pin mark, kind and title of each; activation on press, drag reorder,
// renaming in place, the list of all tabs and each tab's menu.
import { useEffect, useRef, useState } from "react";
import { menuItems, PopupMenu } from "../hooks/PopupMenu";
import { useReorderDrag } from "../hooks/useReorderDrag";
import { MonitorIcon, TerminalIcon } from "../icons";
import { useTranslate } from "../i18n/useTranslate";
import { appStore } from "../store/appStore";
import type { Tab } from "../store/layout";
import { StatusDot } from "./StatusDot";
import { tabTooltip, tabView } from "./tabView";

// A stable empty list: a selector that made a new one on every call would never settle.
const NO_PINS: string[] = [];

type MenuState = { tabId: string; x: number; y: number };

function RenameInput({ initial, onEnd }: { initial: string; onEnd(title: string | null): void }) {
  const ref = useRef<HTMLInputElement>(null);
  const ended = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const end = (title: string | null) => {
    if (ended.current) return;
    ended.current = true;
    onEnd(title);
  };
  return (
    <input
      ref={ref}
      className="ttab-rename"
      defaultValue={initial}
      onClick={(e) => e.stopPropagation()}
      onPointerDown={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        if (e.key === "Enter") end(e.currentTarget.value);
        else if (e.key === "Escape") end(null);
      }}
      onBlur={(e) => end(e.currentTarget.value)}
    />
  );
}

function TabMenu({ menu, onClose, onRename }: { menu: MenuState; onClose(): void; onRename(id: string): void }) {
  const t = useTranslate();
  const tabs = appStore((s) => s.tabs);
  const servers = appStore((s) => s.servers);
  const pinned = appStore((s) => s.settings?.pinnedServers ?? NO_PINS);
  const s = appStore.getState;
  const at = tabs.findIndex((tab) => tab.id === menu.tabId);
  const tab: Tab | undefined = tabs[at];
  const view = tab && tabView(tab, servers, pinned);
  const id = menu.tabId;

  const item = menuItems(onClose);
  // Items of a menu whose tab has gone do nothing.
  const onTab = (run: () => void) => () => {
    if (s().tabs.some((x) => x.id === id)) run();
  };
  const pinKey = view?.pinKey ?? null;

  return (
    <PopupMenu at={{ x: menu.x, y: menu.y }} onClose={onClose}>
      {item(
        t("tab.rename"),
        onTab(() => onRename(id)),
      )}
      {item(
        t("tab.duplicate"),
        onTab(() => s().duplicateTab(id)),
      )}
      {item(
        t(view?.pinned ? "tab.unpin" : "tab.pin"),
        onTab(() => pinKey !== null && s().togglePin(pinKey)),
        pinKey === null,
        pinKey === null ? t("tab.pinUnsaved") : undefined,
      )}
      <div className="menu-sep" />
      {item(
        t("tab.splitRight"),
        onTab(() => (s().setActive(id), s().splitActive("row"))),
      )}
      {item(
        t("tab.splitDown"),
        onTab(() => (s().setActive(id), s().splitActive("col"))),
      )}
      <div className="menu-sep" />
      {item(
        t("tab.close"),
        onTab(() => s().closeTab(id)),
      )}
      {item(
        t("tab.closeOthers"),
        onTab(() => s().closeOthers(id)),
        tabs.length < 2,
      )}
      {item(
        t("tab.closeRight"),
        onTab(() => s().closeTabsToRight(id)),
        at < 0 || at === tabs.length - 1,
      )}
      {item(t("tab.closeAll"), () => s().closeAllTabs())}
    </PopupMenu>
  );
}

export function TabBar() {
  const t = useTranslate();
  const tabs = appStore((s) => s.tabs);
  const activeTabId = appStore((s) => s.activeTabId);
  const servers = appStore((s) => s.servers);
  const pinned = appStore((s) => s.settings?.pinnedServers ?? NO_PINS);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const moreRef = useRef<HTMLButtonElement>(null);
  const s = appStore.getState;

  const { dragId, startProps } = useReorderDrag({
    axis: "x",
    enabled: (id) => id !== renaming,
    onMove: (a, b, after) => s().moveTab(a, b, after),
    onCommit: () => {},
  });

  useEffect(() => {
    if (!listOpen) return;
    const close = (e: MouseEvent) => {
      const target = e.target as Node | null;
      if (target && (listRef.current?.contains(target) || moreRef.current?.contains(target))) return;
      setListOpen(false);
    };
    window.addEventListener("mousedown", close);
    return () => window.removeEventListener("mousedown", close);
  }, [listOpen]);

  if (tabs.length === 0) return <div className="toptabs empty" />;

  return (
    <div className="toptabs">
      <div className="ttab-scroll">
        {tabs.map((tab) => {
          const view = tabView(tab, servers, pinned);
          const drag = startProps(tab.id);
          return (
            <div
              key={tab.id}
              className={"ttab" + (tab.id === activeTabId ? " active" : "") + (dragId === tab.id ? " dragging" : "")}
              data-reorder-id={tab.id}
              title={tabTooltip(tab, view)}
              onPointerDown={(e) => {
                s().setActive(tab.id);
                drag.onPointerDown(e);
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                e.stopPropagation();
                s().setActive(tab.id);
                setMenu({ tabId: tab.id, x: e.clientX, y: e.clientY });
              }}
            >
              <StatusDot state={view.dot} />
              {view.pinned && (
                <span className="ttab-pin" title={t("tab.pinned")}>
                  {"\ud83d\udccc"}
                </span>
              )}
              <span className="ttab-kind">{view.ssh ? <MonitorIcon size={12} /> : <TerminalIcon size={12} />}</span>
              {renaming === tab.id ? (
                <RenameInput
                  initial={tab.title}
                  onEnd={(title) => {
                    setRenaming(null);
                    if (title !== null && title.trim()) s().renameTab(tab.id, title.trim());
                  }}
                />
              ) : (
                <span
                  className="ttab-title"
                  onDoubleClick={(e) => {
                    e.stopPropagation();
                    setRenaming(tab.id);
                  }}
                >
                  {tab.title}
                </span>
              )}
              <button
                type="button"
                className="ttab-close"
                title={t("tab.close")}
                onPointerDown={(e) => e.stopPropagation()}
                onClick={(e) => {
                  e.stopPropagation();
                  s().closeTab(tab.id);
                }}
              >
                {"\u00d7"}
              </button>
            </div>
          );
        })}
      </div>
      <button
        type="button"
        ref={moreRef}
        className="ttab-more"
        title={`${tabs.length} sessions`}
        onClick={() => setListOpen((open) => !open)}
      >
        {"\u2304"}
      </button>
      {listOpen && (
        <div className="ttab-list" ref={listRef}>
          {tabs.map((tab) => {
            const view = tabView(tab, servers, pinned);
            return (
              <div
                key={tab.id}
                className={"ttab-list-item" + (tab.id === activeTabId ? " active" : "")}
                onClick={() => {
                  s().setActive(tab.id);
                  setListOpen(false);
                }}
              >
                <StatusDot state={view.listDot} />
                <span className="ttab-list-name">{tab.title}</span>
                <span
                  className="ttab-list-close"
                  onClick={(e) => {
                    e.stopPropagation();
                    s().closeTab(tab.id);
                  }}
                >
                  {"\u00d7"}
                </span>
              </div>
            );
          })}
        </div>
      )}
      {menu && (
        <TabMenu
          menu={menu}
          onClose={() => setMenu(null)}
          onRename={(id) => {
            setRenaming(id);
          }}
        />
      )}
    </div>
  );
}
