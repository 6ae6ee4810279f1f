// The bottom line: what the active pane is, and a row of items (agents, forwards, folder, usage, broadcast,
// screenshot paste, image pick, size and fixed labels). It also runs the usage polls for as long as it lives.
import { useEffect, useMemo, useState } from "react";
import { api } from "../bridge/api";
import { ImageIcon, MonitorIcon, TerminalIcon } from "../icons";
import { useTranslate, type Translator } from "../i18n/useTranslate";
import { dialog, opener } from "../platform/shell";
import { appStore } from "../store/appStore";
import { findPane, type Pane } from "../store/layout";
import { hasStoredSecret } from "../store/secretPresence";
import { hasControlCharacters, typePath, UNSAFE_NAME_ERROR } from "../terminal/typePath";
import type { UsageSummary } from "../types";
import { agentCounts, startUsagePolls, usageDisplay } from "./usage";

export const ERROR_TOAST_MS = 6000;
export const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg"];

const STATUS_KEYS: Record<string, string> = {
  connecting: "status.connecting",
  connected: "status.connected",
  closed: "status.closed",
  error: "status.error",
};

/** Picks an image file, uploads it for the pane (to its server, or left in place for a local pane) and types
 *  the resulting path into its session. */
export async function pickImage(pane: Pane): Promise<void> {
  let picked: unknown;
  try {
    picked = await dialog.open({ filters: [{ name: "Image", extensions: IMAGE_EXTENSIONS }] });
  } catch {
    return;
  }
  if (typeof picked !== "string") return;
  const s = appStore.getState();
  try {
    // Refused before uploading: the name would end up in the typed path either way.
    if (hasControlCharacters(picked)) throw UNSAFE_NAME_ERROR;
    const path = await api.uploadLocalImage(picked, pane.kind === "ssh" ? pane.serverId : undefined);
    if (pane.sessionId && !typePath(pane.sessionId, path)) throw UNSAFE_NAME_ERROR;
  } catch (e) {
    s.showToast(String(e), ERROR_TOAST_MS);
  }
}

function badge(t: Translator, pane: Pane): { cls: string; text: string } {
  if (pane.status === "connected" && pane.agentState && pane.agentState !== "idle")
    return { cls: "agent-" + pane.agentState, text: t("agent." + pane.agentState) };
  return { cls: pane.status, text: t(STATUS_KEYS[pane.status] ?? "status.error") };
}

export function StatusBar() {
  const t = useTranslate();
  const tabs = appStore((s) => s.tabs);
  const activeTabId = appStore((s) => s.activeTabId);
  const broadcast = appStore((s) => s.broadcast);
  const servers = appStore((s) => s.servers);
  const pasteUpload = appStore((s) => s.settings?.pasteUpload ?? false);
  const agentDetect = appStore((s) => s.settings?.agentDetect ?? true);
  const [local, setLocal] = useState<UsageSummary | null>(null);
  const [remote, setRemote] = useState<UsageSummary | null>(null);
  const s = appStore.getState;

  useEffect(
    () =>
      startUsagePolls({
        state: () => appStore.getState(),
        usageToday: api.usageToday,
        usageRemote: api.usageRemote,
        hasSecret: hasStoredSecret,
        onLocal: setLocal,
        onRemote: setRemote,
      }),
    [],
  );

  const counts = useMemo(() => agentCounts(tabs), [tabs]);
  const tab = tabs.find((x) => x.id === activeTabId);
  const pane = tab && findPane(tab.layout, tab.activePaneId);
  const usage = usageDisplay(t, local, remote);
  const forwards =
    pane?.kind === "ssh" && pane.status === "connected"
      ? (servers.find((e) => e.id === pane.serverId)?.forwards ?? [])
      : [];

  return (
    <div className="statusbar">
      <div className="status-left">
        {pane && tab ? (
          <>
            <span className={"status-kind " + pane.status}>
              {pane.kind === "ssh" ? <MonitorIcon size={13} /> : <TerminalIcon size={13} />}
            </span>
            <span className="status-title">{tab.title}</span>
            {pane.kind === "ssh" && pane.host && (
              <span className="status-sep">{`${pane.user ?? ""}@${pane.host}`}</span>
            )}
            {(() => {
              const b = badge(t, pane);
              return <span className={"status-badge " + b.cls}>{b.text}</span>;
            })()}
          </>
        ) : (
          <span className="status-muted">{t("status.noSession")}</span>
        )}
      </div>
      <div className="status-right">
        {agentDetect && counts.waiting + counts.working > 0 && (
          <span
            className={"status-item agent-chip" + (counts.waiting > 0 ? " has-waiting" : "")}
            title={t("agent.chipHint")}
            onClick={() => s().gotoWaitingPane()}
          >
            {counts.waiting > 0 && <span className="chip-wait">{"\u23f8 " + counts.waiting}</span>}
            {counts.working > 0 && <span className="chip-work">{"\u25b6 " + counts.working}</span>}
          </span>
        )}
        {forwards.length > 0 && (
          <span
            className="status-item fwd-chip"
            title={forwards.map((f) => `localhost:${f.localPort} \u2192 ${f.remoteHost}:${f.remotePort}`).join("\n")}
            // The forward listens on the loopback address only.
            onClick={() => void opener.openUrl(`http://127.0.0.1:${forwards[0].localPort}`).catch(() => {})}
          >
            {"\u21c4 " + forwards.map((f) => f.localPort).join(" ")}
          </span>
        )}
        {pane?.cwd && (
          <span className="status-item cwd" title={pane.cwd}>
            {pane.cwd}
          </span>
        )}
        {usage && (
          <span className="status-item usage" title={usage.tip}>
            {usage.text}
          </span>
        )}
        {broadcast && (
          <span
            className="status-item broadcast-live"
            title={t("palette.broadcast")}
            onClick={() => s().toggleBroadcast(false)}
          >
            {"\u29bf " + t("broadcast.on")}
          </span>
        )}
        <span
          className={"status-item paste-toggle" + (pasteUpload ? " on" : "")}
          title={t(pasteUpload ? "paste.toggleOn" : "paste.toggleOff")}
          onClick={() => s().updateSettings({ pasteUpload: !pasteUpload })}
        >
          <ImageIcon />
          {pasteUpload ? "ON" : "OFF"}
        </span>
        {pane && (
          <span className="status-item paste-pick" title={t("paste.pickFile")} onClick={() => void pickImage(pane)}>
            {"\u2b06"}
          </span>
        )}
        {pane?.cols && pane?.rows ? <span className="status-item">{`${pane.cols}\u00d7${pane.rows}`}</span> : null}
        <span className="status-item">UTF-8</span>
        <span className="status-item">{pane?.kind === "ssh" ? "xterm-256color" : "shell"}</span>
        <span className="status-item muted">Ctrl+K</span>
      </div>
    </div>
  );
}
