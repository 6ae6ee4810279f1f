// The settings window's rules, free of any view: where the panel may be dragged, the startup choice, the names of
// pinned entries, which snippet blocks a save keeps, what a key press does during a shortcut capture, and the
// target of clearing pasted images.
import { comboOf, type KeyLike } from "../keys/keybindings";
import { findPane, type Tab } from "../store/layout";
import type { Server, Settings, Snippet } from "../types";

export const PANEL_START = { x: 120, y: 90 };

/** At least 80 px of the panel stay in view on the right and its 44 px drag bar at the bottom; its top never rises
 *  above the viewport, and it may hang 260 px out on the left. */
export function clampPanel(
  x: number,
  y: number,
  viewport: { width: number; height: number },
): { x: number; y: number } {
  const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));
  return { x: clamp(x, -260, viewport.width - 80), y: clamp(y, 0, viewport.height - 44) };
}

export type StartupChoice = "restore" | "pinned" | "none";

/** The same rule by which the store reopens tabs at start. */
export function startupChoice(s: Pick<Settings, "startupMode" | "restoreSessions">): string {
  return s.startupMode || (s.restoreSessions === false ? "none" : "pinned");
}

export function startupPatch(choice: string): Partial<Settings> {
  return { startupMode: choice, restoreSessions: choice === "restore" };
}

export const LOCAL_PIN_ID = "local";
export const LOCAL_PIN_NAME = "Local Shell";

export function pinnedName(id: string, servers: readonly Server[]): string {
  if (id === LOCAL_PIN_ID) return LOCAL_PIN_NAME;
  const entry = servers.find((s) => s.id === id);
  return (entry && (entry.name || entry.host || entry.path)) || id;
}

export function snippetsToSave(draft: readonly Snippet[]): Snippet[] {
  return draft.filter((s) => s.name.trim() !== "" || s.body.trim() !== "");
}

export const NEW_SNIPPET: Snippet = { id: "", name: "", body: "", sendEnter: true };

export type CaptureStep = { kind: "end" } | { kind: "ignore" } | { kind: "store"; combo: string };

/** One key press while a shortcut waits for its new combination. */
export function captureStep(e: KeyLike): CaptureStep {
  if (e.key === "Escape") return { kind: "end" };
  const combo = comboOf(e);
  if (combo === null || !(e.ctrlKey || e.metaKey || e.altKey)) return { kind: "ignore" };
  return { kind: "store", combo };
}

/** The active SSH pane's entry and host, or the local pastes folder (label null) for a local pane or no tab. */
export function clearPasteTarget(
  tabs: readonly Tab[],
  activeTabId: string | null,
): { serverId?: string; label: string | null } {
  const tab = tabs.find((t) => t.id === activeTabId);
  const pane = tab && findPane(tab.layout, tab.activePaneId);
  if (pane?.kind !== "ssh") return { label: null };
  return { serverId: pane.serverId, label: pane.host || "server" };
}

/** The folder of a file path: the text before its last "\" or "/". */
export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? path : path.slice(0, cut);
}

/** How long a command's error text stays on screen. */
export const ERROR_TOAST_MS = 6000;

export const WEBHOOK_TEST_TEXT = "[Korvalin] webhook test \u2713";
