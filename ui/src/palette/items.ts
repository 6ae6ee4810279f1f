// The palette's list: ten actions, the snippets, the entries and the themes; its filter; and the procedures it
// owns (sending a snippet, saving a transcript, copying the agent-detection log).
import { api } from "../bridge/api";
import { readAgentLog } from "../agent/detect";
import type { Translator } from "../i18n/useTranslate";
import { dialog } from "../platform/shell";
import { appStore } from "../store/appStore";
import { findPane } from "../store/layout";
import { LOCAL_SHELL_TITLE } from "../store/localShell";
import { sendText } from "../terminal/sessionInput";
import { writeClipboardText } from "../terminal/clipboard";
import { readTranscript } from "../terminal/transcript";
import { THEMES } from "../theme/theme";
import type { Server, Snippet } from "../types";
import { entryLabel } from "../sidebar/catalogue";

export const ERROR_TOAST_MS = 6000;
export const SNIPPET_HINT_LENGTH = 40;

export interface PaletteItem {
  id: string;
  label: string;
  hint?: string;
  group: string;
  run(): void;
}

/** The body as shown: up to 40 UTF-16 code units, then "…" when it was longer. */
export function snippetHint(body: string): string {
  return body.length <= SNIPPET_HINT_LENGTH ? body : body.slice(0, SNIPPET_HINT_LENGTH) + "\u2026";
}

export function buildItems(t: Translator, servers: Server[], snippets: Snippet[]): PaletteItem[] {
  const s = appStore.getState;
  const actions = t("palette.groupActions");
  const action = (id: string, key: string, hint: string | undefined, run: () => void): PaletteItem => ({
    id,
    label: t(key),
    hint,
    group: actions,
    run,
  });
  return [
    action("new-local", "palette.newLocal", "Ctrl+T", () => void s().openLocalTab(LOCAL_SHELL_TITLE)),
    action("new-server", "palette.addServer", undefined, () => s().openEditor()),
    action("open-settings", "palette.settings", "Ctrl+,", () => s().toggleSettings(true)),
    action("split-right", "palette.splitRight", "Ctrl+Shift+\\", () => s().splitActive("row")),
    action("split-down", "palette.splitDown", "Ctrl+Shift+D", () => s().splitActive("col")),
    action("broadcast", "palette.broadcast", undefined, () => s().toggleBroadcast()),
    action("agent-log", "palette.agentLog", undefined, () => copyAgentLog(t)),
    action("toggle-sidebar", "palette.toggleSidebar", "Ctrl+B", () => s().toggleSidebar()),
    action("goto-waiting", "palette.gotoWaiting", "Ctrl+Shift+A", () => s().gotoWaitingPane()),
    action("save-transcript", "palette.saveTranscript", undefined, () => void saveTranscript(t)),
    ...snippets.map((snip) => ({
      id: "snip-" + snip.id,
      label: snip.name,
      hint: snippetHint(snip.body),
      group: t("palette.groupSnippets"),
      run: () => sendSnippet(t, snip),
    })),
    ...servers.map((entry) => ({
      id: "srv-" + entry.id,
      label: t("palette.connect", { name: entryLabel(entry) }),
      hint: entry.kind === "local" ? (entry.path ?? "") : `${entry.user}@${entry.host}`,
      group: t("palette.groupServers"),
      run: () => void s().connectEntry(entry),
    })),
    ...THEMES.map((theme) => ({
      id: "theme-" + theme.id,
      label: t("palette.theme", { name: theme.name }),
      group: t("palette.groupThemes"),
      run: () => s().setTheme(theme.id),
    })),
  ];
}

export function filterItems(items: PaletteItem[], query: string): PaletteItem[] {
  const q = query.trim().toLowerCase();
  if (!q) return items;
  return items.filter((i) => i.label.toLowerCase().includes(q) || (i.hint ?? "").toLowerCase().includes(q));
}

/** The selection after an arrow key: one step, stopping at either end. */
export function moveSelection(selected: number, step: 1 | -1, count: number): number {
  return Math.max(0, Math.min(count - 1, selected + step));
}

function activeTabAndPane() {
  const { tabs, activeTabId } = appStore.getState();
  const tab = tabs.find((x) => x.id === activeTabId);
  return { tab, pane: tab && findPane(tab.layout, tab.activePaneId) };
}

/** The snippet's body (with Enter as CR, what the key sends, when it runs at once) to every connected session
 *  while broadcasting, else to the active pane's session. Sent in order with the keystrokes in flight. */
export function sendSnippet(t: Translator, snippet: Snippet): void {
  const s = appStore.getState();
  const text = snippet.body + (snippet.sendEnter ? "\r" : "");
  if (s.broadcast) {
    for (const id of s.connectedSessionIds()) sendText(id, text);
    return;
  }
  const { pane } = activeTabAndPane();
  if (pane?.sessionId) sendText(pane.sessionId, text);
  else s.showToast(t("snippet.noSession"));
}

/** "korvalin-" + the title with the characters file names cannot hold replaced + "-" + the UTC date + ".txt". */
export function transcriptFileName(title: string, now: Date): string {
  const date = now.toISOString().slice(0, 10);
  return `korvalin-${title.replace(/[\\/:*?"<>|]/g, "_")}-${date}.txt`;
}

export async function saveTranscript(t: Translator, now = () => new Date()): Promise<void> {
  const { tab, pane } = activeTabAndPane();
  if (!tab) return;
  const s = appStore.getState();
  const text = pane ? readTranscript(pane.id) : null;
  if (!text) return s.showToast(t("palette.noTranscript"));
  let path: string | null;
  try {
    path = await dialog.save({ defaultPath: transcriptFileName(tab.title, now()) });
  } catch {
    return;
  }
  if (!path) return;
  try {
    await api.saveTextFile(path, text);
    s.showToast(t("palette.transcriptSaved"));
  } catch (e) {
    s.showToast(String(e), ERROR_TOAST_MS);
  }
}

export function copyAgentLog(t: Translator): void {
  const { tab, pane } = activeTabAndPane();
  if (!tab || !pane) return;
  const log = readAgentLog(pane.id);
  if (!log) return;
  void writeClipboardText(`state=${log.state} reason=${log.reason}\n---\n${log.buf}`);
  appStore.getState().showToast(t("palette.agentLogCopied"));
}
