// What the tab bar shows of a tab, derived from its panes.
import { findPane, firstPane, panesOf, type AgentState, type Pane, type Tab } from "../store/layout";
import type { Server } from "../types";

export interface TabView {
  connected: boolean;
  agent: AgentState;
  activePane: Pane | undefined;
  /** What pinning the tab pins: "local", a saved entry's id, or null (a quick-connect tab). */
  pinKey: string | null;
  pinned: boolean;
  /** The class of the tab's status dot (besides "dot"). */
  dot: string;
  /** The class of its dot in the tab list, which shows no connecting or error state. */
  listDot: string;
  ssh: boolean;
}

/** stalled before waiting before working, over every pane whatever its status. */
export function agentSummary(panes: Pane[]): AgentState {
  for (const state of ["stalled", "waiting", "working"] as const)
    if (panes.some((p) => p.agentState === state)) return state;
  return "idle";
}

export function pinKeyOf(tab: Tab, servers: Server[]): string | null {
  const first = firstPane(tab.layout);
  if (first.kind === "local") return "local";
  return first.serverId !== undefined && servers.some((s) => s.id === first.serverId) ? first.serverId : null;
}

export function tabView(tab: Tab, servers: Server[], pinnedServers: string[]): TabView {
  const panes = panesOf(tab.layout);
  const connected = panes.some((p) => p.status === "connected");
  const agent = agentSummary(panes);
  const activePane = findPane(tab.layout, tab.activePaneId);
  const pinKey = pinKeyOf(tab, servers);
  return {
    connected,
    agent,
    activePane,
    pinKey,
    pinned: pinKey !== null && pinnedServers.includes(pinKey),
    dot: connected ? `agent-${agent}` : (activePane?.status ?? "connecting"),
    listDot: connected ? `agent-${agent}` : "closed",
    ssh: activePane?.kind === "ssh",
  };
}

/** The tab's tooltip: its title, and the active pane's working folder when it has one. */
export function tabTooltip(tab: Tab, view: TabView): string {
  return view.activePane?.cwd ? `${tab.title} \u2014 ${view.activePane.cwd}` : tab.title;
}
