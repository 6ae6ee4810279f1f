// The status bar's numbers: agent counts, the usage total and its texts, and the two usage polls.
import type { Translator } from "../i18n/useTranslate";
import { panesOf, type Tab } from "../store/layout";
import type { Server, Settings, UsageSummary } from "../types";

/** n as a short text: one decimal with "M" from a million, with "k" from a thousand (the unit is chosen before
 *  rounding, and rounding follows the exact binary value, as toFixed does). */
export function formatCount(n: number): string {
  if (n >= 1_000_000) return (n / 1_000_000).toFixed(1) + "M";
  if (n >= 1_000) return (n / 1_000).toFixed(1) + "k";
  return String(Math.round(n));
}

export const money = (usd: number) => usd.toFixed(2);

export function agentCounts(tabs: Tab[]): { waiting: number; working: number } {
  let waiting = 0;
  let working = 0;
  for (const tab of tabs)
    for (const p of panesOf(tab.layout)) {
      if (p.agentState === "waiting" || p.agentState === "stalled") waiting += 1;
      else if (p.agentState === "working") working += 1;
    }
  return { waiting, working };
}

export function addSummaries(a: UsageSummary, b: UsageSummary): UsageSummary {
  return {
    input: a.input + b.input,
    output: a.output + b.output,
    cacheRead: a.cacheRead + b.cacheRead,
    cacheWrite: a.cacheWrite + b.cacheWrite,
    costUsd: a.costUsd + b.costUsd,
    messages: a.messages + b.messages,
    found: true,
  };
}

/** The usage item's text and tooltip, or null when it is not shown. */
export function usageDisplay(
  t: Translator,
  local: UsageSummary | null,
  remote: UsageSummary | null,
): { text: string; tip: string } | null {
  const total = local && remote ? addSummaries(local, remote) : (local ?? remote);
  if (!total || !total.found || !(total.costUsd > 0 || total.messages > 0)) return null;
  const tokens = total.input + total.output + total.cacheRead + total.cacheWrite;
  let tip = t("usage.tip", {
    input: formatCount(total.input),
    output: formatCount(total.output),
    cache: formatCount(total.cacheRead + total.cacheWrite),
    msgs: String(total.messages),
  });
  if (remote) tip += "\n" + t("usage.split", { local: money(local?.costUsd ?? 0), remote: money(remote.costUsd) });
  return { text: `\u2726 $${money(total.costUsd)} \u00b7 ${formatCount(tokens)}`, tip };
}

/** Saved entries with a connected SSH pane, each once, in tab and pane order. Quick-connect and local panes are
 *  never targets. */
export function remoteTargets(tabs: Tab[], servers: Server[]): Server[] {
  const out: Server[] = [];
  for (const tab of tabs)
    for (const p of panesOf(tab.layout)) {
      if (p.kind !== "ssh" || p.status !== "connected" || p.serverId === undefined) continue;
      const entry = servers.find((s) => s.id === p.serverId);
      if (entry && !out.includes(entry)) out.push(entry);
    }
  return out;
}

export const LOCAL_FIRST_MS = 3_000;
export const LOCAL_EVERY_MS = 30_000;
export const REMOTE_FIRST_MS = 15_000;
export const REMOTE_EVERY_MS = 300_000;

export interface UsagePollDeps {
  state(): { tabs: Tab[]; servers: Server[]; settings: Settings | null };
  usageToday(): Promise<UsageSummary>;
  usageRemote(serverId: string): Promise<UsageSummary>;
  hasSecret(serverId: string): Promise<boolean>;
  onLocal(summary: UsageSummary): void;
  onRemote(sum: UsageSummary | null): void;
}

/** Starts both polls (local at 3 s and every 30 s, remote at 15 s and every 300 s); returns their stop. A remote
 *  target whose login needs a password that is not stored is skipped: polling it would fail a login each time. */
export function startUsagePolls(deps: UsagePollDeps): () => void {
  let stopped = false;
  const cache = new Map<string, UsageSummary>();

  const pollLocal = () => {
    deps.usageToday().then(
      (summary) => {
        if (!stopped) deps.onLocal(summary);
      },
      () => {},
    );
  };

  const publish = () => {
    if (stopped) return;
    const all = [...cache.values()];
    deps.onRemote(all.length === 0 ? null : all.reduce(addSummaries));
  };

  const pollRemote = async () => {
    const { tabs, servers, settings } = deps.state();
    if (settings?.remoteUsage === false) {
      cache.clear();
      return publish();
    }
    const targets = remoteTargets(tabs, servers);
    for (const id of [...cache.keys()]) if (!targets.some((s) => s.id === id)) cache.delete(id);
    for (const entry of targets) {
      if (entry.auth === "password") {
        const stored = await deps.hasSecret(entry.id).catch(() => false);
        if (stopped) return;
        if (!stored) continue;
      }
      try {
        const summary = await deps.usageRemote(entry.id);
        if (stopped) return;
        if (summary.found) cache.set(entry.id, summary);
      } catch {
        if (stopped) return;
      }
    }
    publish();
  };

  const timers = [setTimeout(pollLocal, LOCAL_FIRST_MS), setTimeout(() => void pollRemote(), REMOTE_FIRST_MS)];
  const intervals = [setInterval(pollLocal, LOCAL_EVERY_MS), setInterval(() => void pollRemote(), REMOTE_EVERY_MS)];
  return () => {
    stopped = true;
    timers.forEach(clearTimeout);
    intervals.forEach(clearInterval);
  };
}
