// Tabs, panes and the split tree of a tab. The tree functions are pure: they return a new tree that shares the
// unchanged branches and never change their input.
import type { Server } from "../types";
import { api } from "../bridge/api";

export type PaneStatus = "connecting" | "connected" | "error" | "closed";
export type AgentState = "working" | "waiting" | "stalled" | "idle";
export type SplitDir = "row" | "col";

export interface Pane {
  id: string;
  kind: "ssh" | "local";
  serverId?: string;
  host?: string;
  user?: string;
  title: string;
  status: PaneStatus;
  error?: string;
  sessionId?: string;
  cols?: number;
  rows?: number;
  cwd?: string;
  agentState?: AgentState;
  adhoc?: Server;
  password?: string;
  launchCwd?: string;
  launchStartup?: string;
}

export type LayoutNode =
  | { type: "pane"; pane: Pane }
  | { type: "split"; id: string; dir: SplitDir; ratio: number; a: LayoutNode; b: LayoutNode };

export interface Tab {
  id: string;
  title: string;
  layout: LayoutNode;
  activePaneId: string;
}

// Counters live as long as the page; ids are never reused.
let tabCounter = 0;
let paneCounter = 0;
let splitCounter = 0;
export const nextTabId = () => `tab-${++tabCounter}`;
export const nextPaneId = () => `pane-${++paneCounter}`;
export const nextSplitId = () => `split-${++splitCounter}`;

export function panesOf(node: LayoutNode): Pane[] {
  return node.type === "pane" ? [node.pane] : [...panesOf(node.a), ...panesOf(node.b)];
}

export function firstPane(node: LayoutNode): Pane {
  return node.type === "pane" ? node.pane : firstPane(node.a);
}

export function findPane(node: LayoutNode, paneId: string): Pane | undefined {
  if (node.type === "pane") return node.pane.id === paneId ? node.pane : undefined;
  return findPane(node.a, paneId) ?? findPane(node.b, paneId);
}

function mapPaneNode(
  node: LayoutNode,
  paneId: string,
  f: (n: LayoutNode & { type: "pane" }) => LayoutNode,
): LayoutNode {
  if (node.type === "pane") return node.pane.id === paneId ? f(node) : node;
  const a = mapPaneNode(node.a, paneId, f);
  const b = mapPaneNode(node.b, paneId, f);
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

export function patchPane(node: LayoutNode, paneId: string, patch: Partial<Pane>): LayoutNode {
  return mapPaneNode(node, paneId, (n) => ({ type: "pane", pane: { ...n.pane, ...patch } }));
}

export function splitPane(node: LayoutNode, paneId: string, newPane: Pane, dir: SplitDir, splitId: string): LayoutNode {
  return mapPaneNode(node, paneId, (n) => ({
    type: "split",
    id: splitId,
    dir,
    ratio: 0.5,
    a: n,
    b: { type: "pane", pane: newPane },
  }));
}

export function removePane(node: LayoutNode, paneId: string): LayoutNode | null {
  if (node.type === "pane") return node.pane.id === paneId ? null : node;
  const a = removePane(node.a, paneId);
  const b = removePane(node.b, paneId);
  if (a === null) return b;
  if (b === null) return a;
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

export const clampRatio = (ratio: number) => Math.min(0.9, Math.max(0.1, ratio));

export function setRatioIn(node: LayoutNode, splitId: string, ratio: number): LayoutNode {
  if (node.type === "pane") return node;
  if (node.id === splitId) return { ...node, ratio: clampRatio(ratio) };
  const a = setRatioIn(node.a, splitId, ratio);
  const b = setRatioIn(node.b, splitId, ratio);
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

export function newSshPane(entry: Server): Pane {
  return {
    id: nextPaneId(),
    kind: "ssh",
    serverId: entry.id,
    host: entry.host,
    user: entry.user,
    title: entry.name || entry.host,
    status: "connecting",
  };
}

export function newLocalPane(title: string, opts: { cwd?: string; startup?: string; serverId?: string } = {}): Pane {
  const pane: Pane = { id: nextPaneId(), kind: "local", title, status: "connecting" };
  if (opts.serverId !== undefined) pane.serverId = opts.serverId;
  if (opts.cwd !== undefined) pane.launchCwd = opts.cwd;
  if (opts.startup !== undefined) pane.launchStartup = opts.startup;
  return pane;
}

export function folderLabel(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  const pieces = trimmed.split(/[/\\]/);
  const last = pieces[pieces.length - 1];
  return last === "" ? trimmed : last;
}

export function disconnectLayout(node: LayoutNode): void {
  for (const pane of panesOf(node)) if (pane.sessionId) api.closeSession(pane.sessionId).catch(() => {});
}
