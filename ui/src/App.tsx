// The whole window: sidebar, tab bar, the terminal area with every tab's panes, the status bar, the dialogs and
// the frame's own overlays. It also runs the start-up chain and the window-wide listeners.
import { useCallback, useEffect, useRef, useState } from "react";
import { activePane, handleDroppedPaths } from "./frame/fileDrop";
import { DropOverlay } from "./frame/DropOverlay";
import { onGlobalKeyDown } from "./frame/globalKeys";
import { modalShown, useModalShown } from "./dialogs/modal";
import { PasswordPrompt } from "./dialogs/PasswordPrompt";
import { LoadWhenShown, loadedOnUse } from "./frame/LoadWhenShown";
import { QuitConfirm } from "./frame/QuitConfirm";
import { runStartupChain } from "./frame/startup";
import { Subscriptions } from "./frame/subscriptions";
import { Welcome } from "./frame/Welcome";
import { useTranslate } from "./i18n/useTranslate";
import { SidebarHost } from "./sidebar/Rail";
import { StatusBar } from "./statusbar/StatusBar";
import { TabBar } from "./tabbar/TabBar";
import { TabPanes } from "./layout/TabPanes";
import { appWindow, listen, onDragDropEvent } from "./platform/shell";
import { appStore } from "./store/appStore";
import type { FirstKeyPayload } from "./types";

export const DROP_MESSAGE_MS = 3000;
export const DROP_SUBSCRIBE_FAILED_MS = 6000;
export const FIRST_KEY_TOAST_MS = 9000;
const TITLE_SUFFIX = " \u2014 Korvalin";

// Loaded the first time they are shown. The password prompt is not: a start in "restore" mode may need it at once.
const ServerEditor = loadedOnUse(
  () => import("./dialogs/ServerEditor"),
  (m) => m.ServerEditor,
);
const SettingsWindow = loadedOnUse(
  () => import("./settings/SettingsWindow"),
  (m) => m.SettingsWindow,
);
const SftpBrowser = loadedOnUse(
  () => import("./sftp/SftpBrowser"),
  (m) => m.SftpBrowser,
);
const CommandPalette = loadedOnUse(
  () => import("./palette/CommandPalette"),
  (m) => m.CommandPalette,
);

export function App() {
  const t = useTranslate();
  const tabs = appStore((s) => s.tabs);
  const activeTabId = appStore((s) => s.activeTabId);
  const broadcast = appStore((s) => s.broadcast);
  const toastMsg = appStore((s) => s.toastMsg);
  const editing = appStore((s) => s.editing !== null);
  const settingsOpen = appStore((s) => s.settingsOpen);
  const sftpOpen = appStore((s) => s.sftpTarget !== null);
  const paletteOpen = appStore((s) => s.paletteOpen);
  const modal = useModalShown();
  const [dragging, setDragging] = useState(false);
  const [dropMessage, setDropMessage] = useState<string | null>(null);
  const [quitCount, setQuitCount] = useState<number | null>(null);
  const dropTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  const showDropMessage = useCallback((text: string, ms = DROP_MESSAGE_MS) => {
    setDropMessage(text);
    clearTimeout(dropTimer.current);
    if (ms > 0) dropTimer.current = setTimeout(() => setDropMessage(null), ms);
  }, []);

  // Once for the page's life.
  useEffect(() => {
    const subs = new Subscriptions();
    // Tells automation the chain has run and the window shows its result (the end-to-end tests wait for it).
    void runStartupChain().finally(() => document.getElementById("root")?.setAttribute("data-ready", ""));
    subs.add(
      listen<string>("open-cwd", ({ payload }) => {
        if (payload) appStore.getState().openLocalTabInFolder(payload);
      }),
    );
    const suppressMenu = (e: Event) => e.preventDefault();
    document.addEventListener("contextmenu", suppressMenu);
    subs.add(
      appWindow.onCloseRequested(async (e) => {
        const connected = appStore.getState().connectedSessionIds();
        if (connected.length > 0) {
          e.preventDefault();
          setQuitCount(connected.length);
          return;
        }
        // the window goes, and the program with its last window: a settings change still waiting goes first
        await appStore.getState().flushSettings();
      }),
    );
    window.addEventListener("keydown", onGlobalKeyDown);
    return () => {
      subs.releaseAll();
      document.removeEventListener("contextmenu", suppressMenu);
      window.removeEventListener("keydown", onGlobalKeyDown);
      clearTimeout(dropTimer.current);
    };
  }, []);

  // Renewed with the language, so their texts are always in the current one.
  useEffect(() => {
    const subs = new Subscriptions();
    subs.add(
      listen<FirstKeyPayload>("ssh-first-key", ({ payload }) => {
        appStore
          .getState()
          .showToast(t("hostkey.firstUse", { host: payload.host, fp: payload.fingerprint }), FIRST_KEY_TOAST_MS);
      }),
    );
    subs.add(
      onDragDropEvent(({ payload }) => {
        // A modal holds the window: a drop would type its path into the terminal behind it.
        if (modalShown()) setDragging(false);
        else if (payload.type === "enter" || payload.type === "over") setDragging(true);
        else if (payload.type === "leave") setDragging(false);
        else {
          setDragging(false);
          void handleDroppedPaths(payload.paths, showDropMessage, t);
        }
      }),
      (e) => showDropMessage(String(e), DROP_SUBSCRIBE_FAILED_MS),
    );
    return () => subs.releaseAll();
  }, [t, showDropMessage]);

  useEffect(() => {
    const active = tabs.find((tab) => tab.id === activeTabId);
    appWindow.setTitle(active ? active.title + TITLE_SUFFIX : "Korvalin").catch(() => {});
  }, [tabs, activeTabId]);

  const quit = () =>
    void appStore
      .getState()
      .flushSettings()
      .then(() => appWindow.destroy())
      .catch(() => {});
  const toast = dropMessage ?? toastMsg;

  return (
    <>
      {/* While a modal is shown nothing behind it takes a key or a click. */}
      <div className={"app " + (broadcast ? "broadcasting" : "")} inert={modal}>
        <SidebarHost />
        <main className="main">
          <TabBar />
          <div className="terminal-area">
            {tabs.length === 0 && <Welcome />}
            {tabs.map((tab) => (
              <div key={tab.id} className={"tab-layout" + (tab.id === activeTabId ? " active" : "")}>
                <TabPanes tab={tab} tabActive={tab.id === activeTabId} />
              </div>
            ))}
          </div>
          <StatusBar />
        </main>
      </div>
      <LoadWhenShown shown={editing}>
        <ServerEditor />
      </LoadWhenShown>
      <PasswordPrompt />
      <LoadWhenShown shown={settingsOpen}>
        <SettingsWindow />
      </LoadWhenShown>
      <LoadWhenShown shown={sftpOpen}>
        <SftpBrowser />
      </LoadWhenShown>
      <LoadWhenShown shown={paletteOpen}>
        <CommandPalette />
      </LoadWhenShown>
      {dragging && <DropOverlay pane={activePane()} />}
      <div className="drop-toast" hidden={!toast}>
        {toast}
      </div>
      {quitCount !== null && <QuitConfirm count={quitCount} onCancel={() => setQuitCount(null)} onQuit={quit} />}
    </>
  );
}
