// One terminal pane: the emulator bound to its session, with the overlays it shows over the terminal (connecting,
// reconnect card, retry and paste pills, scroll hint, search bar, context menu) and its hover toolbar.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { TICK_MS } from "../agent/detect";
import { useTranslate } from "../i18n/useTranslate";
import { appStore } from "../store/appStore";
import type { Pane } from "../store/layout";
import { PaneMenu, type PaneMenuState } from "./PaneMenu";
import { SearchBar } from "./SearchBar";
import { TerminalView } from "./terminalView";

export interface TerminalPaneProps {
  tabId: string;
  pane: Pane;
  tabActive: boolean;
  focused: boolean;
  multi: boolean;
}

export function TerminalPane({ tabId, pane, tabActive, focused, multi }: TerminalPaneProps) {
  const t = useTranslate();
  const hostRef = useRef<HTMLDivElement>(null);
  const viewRef = useRef<TerminalView | null>(null);
  const shown = useRef({ tabActive, focused });
  useLayoutEffect(() => {
    shown.current = { tabActive, focused };
  }, [tabActive, focused]);
  const [searchOpen, setSearchOpen] = useState(false);
  const [query, setQuery] = useState("");
  // The menu carries the view it was opened on, so rendering it reads no ref.
  const [menu, setMenu] = useState<{ at: PaneMenuState; view: TerminalView } | null>(null);
  const [scrollHint, setScrollHint] = useState(false);
  const [pastePill, setPastePill] = useState<string | null>(null);
  const [retry, setRetry] = useState<number | null>(null);
  const settings = appStore((s) => s.settings);
  const themeId = appStore((s) => s.themeId);

  // Set up once per view: the emulator and its session live exactly as long as this component instance.
  useEffect(() => {
    const host = hostRef.current;
    if (!host || viewRef.current) return;
    const view = new TerminalView(host, {
      tabId,
      paneId: pane.id,
      focusedInShownTab: () => shown.current.tabActive && shown.current.focused,
      setRetry,
      setPastePill,
      setScrollHint,
      openSearch: () => setSearchOpen(true),
      openMenu: (x, y, sel) => setMenu({ at: { x, y, sel }, view }),
    });
    viewRef.current = view;
    void view.session.open();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => view.fit());
    observer?.observe(host);
    return () => {
      observer?.disconnect();
      viewRef.current = null;
      view.dispose();
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- tabId and the pane id never change for one view

  const s = settings;
  useEffect(() => {
    viewRef.current?.applySettings(appStore.getState().settings);
  }, [s?.font, s?.fontSize, s?.lineHeight, s?.scrollback, s?.cursorStyle, s?.cursorBlink, s?.termPadBottom]);

  useEffect(() => {
    viewRef.current?.applyTheme(themeId);
  }, [themeId]);

  useEffect(() => {
    viewRef.current?.fit();
  }, [tabActive, focused]);

  // The agent-state tick restarts at every status change and does nothing unless connected.
  useEffect(() => {
    const timer = setInterval(() => viewRef.current?.session.tick(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, [pane.status]);

  const activate = () => {
    if (!focused) appStore.getState().setActivePane(tabId, pane.id);
  };
  const split = (dir: "row" | "col") => {
    const st = appStore.getState();
    st.setActivePane(tabId, pane.id);
    st.splitActive(dir);
  };
  const close = () => appStore.getState().closePane(tabId, pane.id);
  const closeMenu = useCallback(() => setMenu(null), []);
  const closeSearch = () => {
    setSearchOpen(false);
    viewRef.current?.term.focus();
  };
  const broken = pane.status === "error" || pane.status === "closed";

  return (
    <div className={"terminal-wrap" + (multi && focused ? " focused" : "")} onMouseDown={activate}>
      <div className="terminal-host" ref={hostRef} />
      <div className="pane-toolbar">
        <button type="button" title={t("pane.splitRight")} onClick={() => split("row")}>
          ⇥
        </button>
        <button type="button" title={t("pane.splitDown")} onClick={() => split("col")}>
          ⤓
        </button>
        {multi && (
          <button type="button" className="pane-close" title={t("pane.close")} onClick={close}>
            ×
          </button>
        )}
      </div>
      {pane.status === "connecting" && (
        <div className="connecting-overlay">
          <span className="spin" />
          {t("status.connecting")}
        </div>
      )}
      {scrollHint && <div className="scroll-hint">{t("term.appScroll")}</div>}
      {pastePill && <div className="paste-toast">{pastePill}</div>}
      {retry !== null && (
        <div className="retry-pill">
          <span className="retry-spinner" />
          <span>{t("term.reconnectAttempt", { n: retry })}</span>
          <button type="button" className="btn" onClick={() => viewRef.current?.session.cancelAutoReconnect()}>
            {t("common.cancel")}
          </button>
        </div>
      )}
      {searchOpen && (
        <SearchBar
          query={query}
          onQuery={setQuery}
          find={(q, backwards, incremental) => {
            const view = viewRef.current;
            if (!view) return;
            if (backwards) void view.findPrevious(q);
            else void view.findNext(q, incremental);
          }}
          onClose={closeSearch}
        />
      )}
      {broken && tabActive && (
        <div className="reconnect-overlay">
          <div className="reconnect-card">
            <div>{t(pane.status === "error" ? "term.connectionError" : "term.sessionEnded")}</div>
            {pane.error && <div className="reconnect-err">{pane.error}</div>}
            <button type="button" className="btn primary" onClick={() => void viewRef.current?.session.reconnectNow()}>
              {t("term.reconnect")}
            </button>
          </div>
        </div>
      )}
      {menu && (
        <PaneMenu
          menu={menu.at}
          view={menu.view}
          onClose={closeMenu}
          onSplit={(dir) => split(dir)}
          onClosePane={close}
        />
      )}
    </div>
  );
}
