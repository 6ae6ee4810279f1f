// The emulator of one pane and everything wired to it: addons, input and output, selection and right click,
// the shell's folder reports, the bell, the scroll hint and the paste pill. The React component owns one of these
// for its whole life and draws the overlays the view asks for.
import { FitAddon } from "@xterm/addon-fit";
import type { SearchAddon } from "@xterm/addon-search";
import { SerializeAddon } from "@xterm/addon-serialize";
import { Unicode11Addon } from "@xterm/addon-unicode11";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { Terminal, type ITerminalOptions } from "@xterm/xterm";
import { registerAgentLog, stripAnsi, unregisterAgentLog } from "../agent/detect";
import { dialogHoldsFocus } from "../dialogs/focusHolder";
import { translate, type TranslateValues } from "../i18n/translate";
import { runAction } from "../keys/keybindings";
import { appStore } from "../store/appStore";
import { getTheme } from "../theme/theme";
import type { Settings } from "../types";
import { writeClipboardText } from "./clipboard";
import { classifyTerminalKey, FONT_SIZE_DEFAULT, nextFontSize } from "./keyFilter";
import { parseOsc7 } from "./osc7";
import { PaneSession } from "./paneSession";
import { handlePasteEvent, pasteFromClipboard, type PasteContext } from "./paste";
import { registerTranscript, unregisterTranscript } from "./transcript";

export const SELECTION_MEMORY_MS = 30_000;
export const COPIED_TOAST_MS = 1800;
export const SCROLL_HINT_MS = 900;
export const BELL_FLASH_MS = 150;
export const PASTE_PILL_MS = 2600;
const FONT_FALLBACKS = ", Menlo, Consolas, monospace";
const CURSOR_STYLES = new Set(["block", "underline", "bar"]);

export interface ViewHooks {
  tabId: string;
  paneId: string;
  /** The pane is its tab's active pane and its tab is shown. */
  focusedInShownTab(): boolean;
  setRetry(n: number | null): void;
  setPastePill(text: string | null): void;
  setScrollHint(shown: boolean): void;
  openSearch(): void;
  openMenu(x: number, y: number, selection: string): void;
}

function initialOptions(s: Settings | null, themeId: string): ITerminalOptions {
  return {
    fontFamily: (s?.font || "JetBrains Mono") + FONT_FALLBACKS,
    fontSize: s?.fontSize || FONT_SIZE_DEFAULT,
    lineHeight: s?.lineHeight || 1,
    scrollback: s?.scrollback || 100_000,
    cursorStyle: (s?.cursorStyle && CURSOR_STYLES.has(s.cursorStyle)
      ? s.cursorStyle
      : "bar") as ITerminalOptions["cursorStyle"],
    cursorBlink: s?.cursorBlink ?? true,
    theme: { ...getTheme(themeId).xterm },
    allowProposedApi: true,
    macOptionIsMeta: true,
  };
}

export class TerminalView {
  readonly term: Terminal;
  readonly session: PaneSession;
  private readonly fitAddon = new FitAddon();
  // Loaded at the first search: most panes are never searched.
  private searchAddon?: Promise<SearchAddon>;
  private readonly serializeAddon = new SerializeAddon();
  private disposed = false;
  private selection = { text: "", at: 0 };
  private timers = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly cleanups: (() => void)[] = [];

  constructor(
    private readonly host: HTMLElement,
    private readonly hooks: ViewHooks,
  ) {
    const { settings, themeId } = appStore.getState();
    const term = new Terminal(initialOptions(settings, themeId));
    this.term = term;
    term.loadAddon(this.fitAddon);
    term.loadAddon(this.serializeAddon);
    term.loadAddon(new Unicode11Addon());
    term.unicode.activeVersion = "11";
    term.loadAddon(new WebLinksAddon());
    term.open(host);
    // The WebGL renderer's code is loaded only where the page has WebGL: the window offers none under a software
    // rasterizer, where the emulator's own renderer draws.
    if (typeof WebGL2RenderingContext !== "undefined") void this.loadWebgl();
    this.session = new PaneSession(hooks.tabId, hooks.paneId, term, {
      fit: () => this.fit(),
      setRetry: (n) => hooks.setRetry(n),
    });
    this.fit();
    registerTranscript(hooks.paneId, () =>
      stripAnsi(this.serializeAddon.serialize({ scrollback: term.options.scrollback })),
    );
    const d = this.session.detector;
    registerAgentLog(hooks.paneId, () => ({ buf: d.tail, state: d.state, reason: d.lastReason }));
    this.attachListeners();
  }

  private async loadWebgl(): Promise<void> {
    try {
      const { WebglAddon } = await import("@xterm/addon-webgl");
      if (this.disposed) return;
      const webgl = new WebglAddon();
      webgl.onContextLoss(() => webgl.dispose()); // the emulator falls back to its own renderer
      this.term.loadAddon(webgl);
    } catch {
      // no WebGL context after all: the default renderer draws
    }
  }

  private t(key: string, values?: TranslateValues) {
    return translate(appStore.getState().locale, key, values);
  }

  private listen<K extends keyof HTMLElementEventMap>(
    type: K,
    handler: (e: HTMLElementEventMap[K]) => void,
    options: AddEventListenerOptions,
  ) {
    this.host.addEventListener(type, handler, options);
    this.cleanups.push(() => this.host.removeEventListener(type, handler, options));
  }

  private attachListeners() {
    const term = this.term;
    // Right button: remember the selection before the emulator can clear it; neither the emulator nor the
    // pane's activation sees the press.
    this.listen(
      "mousedown",
      (e) => {
        if (e.button !== 2) return;
        if (term.hasSelection()) this.selection = { text: term.getSelection(), at: Date.now() };
        e.stopPropagation();
      },
      { capture: true },
    );
    this.listen("contextmenu", (e) => this.rightClick(e), {});
    this.listen("paste", (e) => handlePasteEvent(e, this.pasteContext()), { capture: true });
    this.listen(
      "wheel",
      () => {
        if (term.buffer.active.type === "alternate") this.flash("scroll", SCROLL_HINT_MS, this.hooks.setScrollHint);
      },
      { passive: true },
    );

    term.attachCustomKeyEventHandler((e) => {
      const decision = classifyTerminalKey(e);
      if (decision.kind === "emulator") return true;
      e.preventDefault();
      const s = appStore.getState();
      switch (decision.kind) {
        case "gotoTab":
          s.gotoTab(decision.n);
          break;
        case "action":
          runAction(decision.action);
          break;
        case "copy":
          this.copy(this.recentSelection());
          break;
        case "paste":
          void this.paste();
          break;
        case "search":
          this.hooks.openSearch();
          break;
        case "font":
          s.updateSettings({ fontSize: nextFontSize(s.settings?.fontSize, decision.change) });
          break;
      }
      return false;
    });
    const disposables = [
      term.onData((text) => this.session.sendTyped(text)),
      term.onBinary((data) => this.session.sendBinary(data)),
      term.onResize(({ cols, rows }) => this.session.resized(cols, rows)),
      term.onSelectionChange(() => this.selectionChanged()),
      term.parser.registerOscHandler(7, (payload) => {
        const cwd = parseOsc7(payload);
        if (cwd !== null) appStore.getState().setPane(this.hooks.tabId, this.hooks.paneId, { cwd });
        return true;
      }),
      term.onBell(() => {
        if (appStore.getState().settings?.visualBell) this.flashBell();
      }),
    ];
    this.cleanups.push(() => disposables.forEach((d) => d.dispose()));
  }

  /** Fits the emulator to its host while the host is visible, then focuses it when it is the pane in use and no
   *  dialog holds the focus. */
  fit(): void {
    if (this.host.clientHeight <= 0) return;
    try {
      this.fitAddon.fit();
    } catch {
      // a host without measurable cells keeps the emulator's size
    }
    if (this.hooks.focusedInShownTab() && !dialogHoldsFocus()) this.term.focus();
  }

  applySettings(s: Settings | null): void {
    const o = this.term.options;
    if (s?.font) o.fontFamily = s.font + FONT_FALLBACKS;
    if (s?.fontSize) o.fontSize = s.fontSize;
    if (s?.lineHeight) o.lineHeight = s.lineHeight;
    if (s?.scrollback) o.scrollback = s.scrollback;
    if (s?.cursorStyle && CURSOR_STYLES.has(s.cursorStyle))
      o.cursorStyle = s.cursorStyle as "block" | "underline" | "bar";
    if (typeof s?.cursorBlink === "boolean") o.cursorBlink = s.cursorBlink;
    // false and 0 are values: sliding the padding back to 0 must apply 0px
    if (typeof s?.termPadBottom === "number") {
      document.documentElement.style.setProperty("--term-pad-bottom", `${s.termPadBottom}px`);
    }
    this.fit();
    this.term.refresh(0, this.term.rows - 1);
  }

  applyTheme(themeId: string): void {
    this.term.options.theme = { ...getTheme(themeId).xterm };
  }

  private selectionChanged() {
    const text = this.term.getSelection();
    if (!text) return;
    this.selection = { text, at: Date.now() };
    if (appStore.getState().settings?.copyOnSelect) {
      try {
        navigator.clipboard.writeText(text).catch(() => {});
      } catch {
        // no webview clipboard: copy-on-select simply does nothing
      }
    }
  }

  /** The selection, or the one remembered within the last 30 s (a right click may have cleared it). */
  recentSelection(now = Date.now()): string {
    const current = this.term.getSelection();
    if (current) return current;
    return now - this.selection.at < SELECTION_MEMORY_MS ? this.selection.text : "";
  }

  /** Copies the current selection, else the fallback text; says so in the frame's toast. */
  copy(fallback: string): void {
    const text = this.term.getSelection() || fallback;
    if (!text) return;
    void writeClipboardText(text);
    appStore.getState().showToast(this.t("term.copied"), COPIED_TOAST_MS);
  }

  private rightClick(e: MouseEvent) {
    e.preventDefault();
    const mode = appStore.getState().settings?.rightClick || "menu";
    if (mode === "paste") {
      void this.paste();
    } else if (mode === "smart") {
      const text = this.recentSelection();
      if (!text) {
        void this.paste();
        return;
      }
      void writeClipboardText(text);
      this.term.clearSelection();
      appStore.getState().showToast(this.t("term.copied"), COPIED_TOAST_MS);
    } else {
      this.hooks.openMenu(e.clientX, e.clientY, this.recentSelection());
    }
  }

  private pasteContext(): PasteContext {
    const s = appStore.getState();
    const pane = this.session.pane();
    return {
      sessionId: this.session.sessionId,
      serverId: pane?.kind === "ssh" ? pane.serverId : undefined,
      pasteUpload: s.settings?.pasteUpload === true,
      showPill: (text, delay) => this.showPasteToast(text, delay),
      translate: (key, values) => this.t(key, values),
    };
  }

  paste(): Promise<void> {
    return pasteFromClipboard(this.pasteContext());
  }

  showPasteToast(text: string | null, delay = PASTE_PILL_MS): void {
    this.hooks.setPastePill(text);
    clearTimeout(this.timers.get("paste"));
    this.timers.delete("paste");
    if (text && delay > 0)
      this.timers.set(
        "paste",
        setTimeout(() => this.hooks.setPastePill(null), delay),
      );
  }

  private flash(name: string, ms: number, show: (on: boolean) => void) {
    show(true);
    clearTimeout(this.timers.get(name));
    this.timers.set(
      name,
      setTimeout(() => show(false), ms),
    );
  }

  private flashBell() {
    this.flash("bell", BELL_FLASH_MS, (on) => this.host.classList.toggle("bell-flash", on));
  }

  private search(): Promise<SearchAddon> {
    this.searchAddon ??= import("@xterm/addon-search").then(({ SearchAddon }) => {
      const addon = new SearchAddon();
      this.term.loadAddon(addon);
      return addon;
    });
    return this.searchAddon;
  }

  /** Searches once the addon is there; searches asked for meanwhile run in the order they were asked. */
  findNext(query: string, incremental: boolean): Promise<void> {
    return this.search().then((addon) => {
      if (!this.disposed) addon.findNext(query, incremental ? { incremental: true } : undefined);
    });
  }

  findPrevious(query: string): Promise<void> {
    return this.search().then((addon) => {
      if (!this.disposed) addon.findPrevious(query);
    });
  }

  dispose(): void {
    this.disposed = true;
    this.session.dispose();
    unregisterTranscript(this.hooks.paneId);
    unregisterAgentLog(this.hooks.paneId);
    for (const undo of this.cleanups) undo();
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
    this.term.dispose();
  }
}
