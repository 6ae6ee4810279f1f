// The session side of one terminal pane: opens its session (local or SSH), routes output and input, follows the
// session's end, reconnects by hand or with back-off, and feeds the agent-state detection. It lives as long as the
// pane's view, across reconnects; the view gives it an emulator and a few hooks into what it draws.
import { alertOnChange } from "../agent/alerts";
import { AgentDetector } from "../agent/detect";
import { api } from "../bridge/api";
import { ackWritten } from "../bridge/outputAck";
import { connectStarted, forgetSession, setCloseHandler, setDataHandler } from "../bridge/sessionEvents";
import { confirmDialog } from "../dialogs/confirmDialog";
import { dialogHoldsFocus } from "../dialogs/focusHolder";
import { translate, type TranslateValues } from "../i18n/translate";
import { appStore } from "../store/appStore";
import { findPane, type Pane } from "../store/layout";
import { buildConnectParams, buildLocalParams } from "./connectParams";
import { parseHostKeyChanged } from "./hostKey";
import { greyLine, redLine } from "./lines";
import { MAX_RECONNECT_ATTEMPTS, reconnectDelayMs } from "./reconnect";
import { sendBytes, sendText } from "./sessionInput";

/** What the session needs of the emulator; xterm's Terminal has all of it. */
export interface Emulator {
  readonly cols: number;
  readonly rows: number;
  /** `written` runs once the emulator has taken the data (output flow control acknowledges it then). */
  write(data: string | Uint8Array, written?: () => void): void;
  focus(): void;
}

export interface PaneViewHooks {
  /** Fits the emulator to its host when the host is visible. */
  fit(): void;
  /** The retry pill: the attempt number while the reconnect loop runs, null otherwise. */
  setRetry(n: number | null): void;
}

export const SERVER_PROFILE_NOT_FOUND = "server profile not found";

// Native failures arrive as plain strings; the pane's own failures are Errors and read "Error: <message>".
const failureText = (e: unknown) => String(e);

export class PaneSession {
  sessionId: string | null = null;
  readonly detector = new AgentDetector();
  private writesInFlight = 0;
  private gone = false;
  // Counts openings: only the latest may become the pane's session (Cancel, then Reconnect, starts a second
  // opening while the attempt that was running still waits for its reply).
  private openings = 0;
  private loop: { n: number; active: boolean; timer?: ReturnType<typeof setTimeout> } = { n: 0, active: false };

  constructor(
    readonly tabId: string,
    readonly paneId: string,
    private readonly term: Emulator,
    private readonly hooks: PaneViewHooks,
  ) {}

  private t(key: string, values?: TranslateValues) {
    return translate(appStore.getState().locale, key, values);
  }

  pane(): Pane | undefined {
    const tab = appStore.getState().tabs.find((t) => t.id === this.tabId);
    return tab && findPane(tab.layout, this.paneId);
  }

  private setPane(patch: Partial<Pane>) {
    appStore.getState().setPane(this.tabId, this.paneId, patch);
  }

  /**
   * Opens a new session for the pane; rejects with the failure's text as it should be shown. Resolves true when
   * the session became the pane's; false when the pane or its view is gone or a later opening superseded this one
   * (a session it got anyway is given up at once, a failure is not shown).
   */
  async connectSession(): Promise<boolean> {
    const opening = ++this.openings;
    this.hooks.fit();
    const { cols, rows } = this.term;
    const s = appStore.getState();
    const pane = this.pane();
    if (!pane) return false; // the pane was closed while this opening waited its turn
    // Output of the new session may come before the reply: the bridge holds it until the pane has the id.
    const connected = connectStarted();
    try {
      let id: string;
      try {
        if (pane.kind === "ssh") {
          // Looked up at every opening, so an edited entry takes effect at the next reconnect.
          const entry = s.servers.find((e) => e.id === pane.serverId) ?? pane.adhoc;
          if (!entry) throw new Error(SERVER_PROFILE_NOT_FOUND);
          id = await api.sshConnect(buildConnectParams(entry, pane, cols, rows));
        } else {
          id = await api.localConnect(buildLocalParams(pane, s.settings, cols, rows));
        }
      } catch (e) {
        if (opening !== this.openings) return false;
        throw failureText(e);
      }
      if (this.gone || opening !== this.openings) {
        forgetSession(id);
        api.closeSession(id).catch(() => {});
        return false;
      }
      this.sessionId = id;
      this.setPane({ sessionId: id, status: "connected", cols, rows });
      // Registered with nothing awaited since the reply: output held by the bridge arrives first and in order.
      setDataHandler(id, (bytes) => this.onOutput(id, bytes));
      setCloseHandler(id, (reason) => this.onClosed(id, reason));
      return true;
    } finally {
      connected();
    }
  }

  /** The first opening, when the view is set up; a failure is shown without starting the reconnect loop. */
  async open(): Promise<void> {
    try {
      await this.connectSession();
    } catch (text) {
      this.showConnectError(text as string);
    }
  }

  private onOutput(id: string, bytes: Uint8Array) {
    // Acknowledged once drawn: a session that writes faster than the emulator is held back by the native side.
    this.writesInFlight++;
    this.term.write(bytes, () => {
      this.writesInFlight--;
      ackWritten(id, bytes.length, this.writesInFlight === 0);
    });
    this.detector.feedBytes(bytes, Date.now());
  }

  private onClosed(id: string, reason: string) {
    if (id !== this.sessionId || this.gone) return;
    if (reason === "eof" || reason === "disconnected") {
      appStore.getState().closePane(this.tabId, this.paneId);
    } else if (appStore.getState().settings?.autoReconnect !== false) {
      this.startAutoReconnect();
    } else {
      this.setPane({ status: "closed" });
    }
  }

  showConnectError(text: string): void {
    if (this.gone) return;
    const changed = parseHostKeyChanged(text);
    if (!changed) {
      this.setPane({ status: "error", error: text });
      this.term.write(redLine(this.t("term.connectionFailed", { err: text })));
      return;
    }
    this.setPane({ status: "error", error: "host key changed" });
    this.term.write(redLine(this.t("hostkey.warn")));
    void (async () => {
      if (!(await confirmDialog(this.t("hostkey.confirm", { host: changed.host })))) return;
      await api.forgetHostKey(changed.host, changed.port).catch(() => {});
      await this.reconnectNow();
    })();
  }

  /** Gives up the current session without letting its "disconnected" end close the pane. */
  private dropSession() {
    const id = this.sessionId;
    if (id === null) return;
    this.sessionId = null;
    forgetSession(id);
    api.closeSession(id).catch(() => {});
  }

  async reconnectNow(): Promise<void> {
    this.stopAutoReconnect();
    if (this.gone) return;
    this.dropSession();
    this.setPane({ status: "connecting" });
    this.term.write(greyLine(this.t("term.reconnecting")));
    try {
      if ((await this.connectSession()) && !this.gone && !dialogHoldsFocus()) this.term.focus();
    } catch (text) {
      this.showConnectError(text as string);
    }
  }

  startAutoReconnect(): void {
    if (this.loop.active) return;
    this.loop = { n: 0, active: true };
    void this.runReconnectAttempt();
  }

  private async runReconnectAttempt(): Promise<void> {
    if (this.gone || !this.loop.active) return;
    const n = ++this.loop.n;
    this.hooks.setRetry(n);
    this.setPane({ status: "connecting" });
    this.term.write(greyLine(this.t("term.reconnectAttempt", { n })));
    this.dropSession();
    try {
      // Superseded (or the pane is gone): the loop may be a later one by now, so it is left alone.
      if (!(await this.connectSession())) return;
      this.stopAutoReconnect();
      if (!this.gone && !dialogHoldsFocus()) this.term.focus();
    } catch (text) {
      const failure = text as string;
      if (failure.includes("HOST_KEY_CHANGED") || n >= MAX_RECONNECT_ATTEMPTS || !this.loop.active) {
        this.stopAutoReconnect();
        this.showConnectError(failure);
      } else {
        this.loop.timer = setTimeout(() => void this.runReconnectAttempt(), reconnectDelayMs(n));
      }
    }
  }

  stopAutoReconnect(): void {
    this.loop.active = false;
    clearTimeout(this.loop.timer);
    this.loop.timer = undefined;
    this.hooks.setRetry(null);
  }

  /** The retry pill's Cancel: no further attempt, and the pane offers its Reconnect button. */
  cancelAutoReconnect(): void {
    this.stopAutoReconnect();
    this.setPane({ status: "closed" });
  }

  /** Keys typed in the emulator: they answer a waiting agent, and reach every connected pane while broadcasting. */
  sendTyped(text: string): void {
    this.detector.noteInput(Date.now());
    const s = appStore.getState();
    const targets = s.broadcast ? s.connectedSessionIds() : this.sessionId ? [this.sessionId] : [];
    for (const id of targets) sendText(id, text);
  }

  /** Raw bytes from the emulator (some mouse reports): this session only. */
  sendBinary(data: string): void {
    if (!this.sessionId) return;
    sendBytes(
      this.sessionId,
      Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff),
    );
  }

  resized(cols: number, rows: number): void {
    if (this.sessionId) api.resizeTerminal(this.sessionId, cols, rows).catch(() => {});
    this.setPane({ cols, rows });
  }

  /** The detection tick: publishes a changed agent state and alerts on waiting and stalled. */
  tick(now: number): void {
    const s = appStore.getState();
    const pane = this.pane();
    if (!pane || pane.status !== "connected") return;
    const d = this.detector;
    if (s.settings?.agentDetect === false) {
      if (d.state !== "idle") {
        d.state = "idle";
        this.setPane({ agentState: undefined });
      }
      return;
    }
    const next = d.currentState(now);
    if (next === d.state) return;
    const old = d.state;
    d.state = next;
    this.setPane({ agentState: next });
    const tab = s.tabs.find((t) => t.id === this.tabId);
    alertOnChange(old, next, {
      paneId: this.paneId,
      tabTitle: tab?.title ?? "",
      tabIsActive: s.activeTabId === this.tabId,
      agentSeen: d.agentSeen,
      settings: s.settings,
      translate: (key) => this.t(key),
    });
  }

  /** The view is going away: its session ends with it, and nothing it started may touch the pane again. */
  dispose(): void {
    this.gone = true;
    this.stopAutoReconnect();
    this.dropSession();
  }
}
