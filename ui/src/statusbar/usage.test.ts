import { afterEach, describe, expect, it, vi } from "vitest";
import { translate } from "../i18n/translate";
import type { Pane, Tab } from "../store/layout";
import { sshEntry } from "../test/fixtures";
import type { Server, Settings, UsageSummary } from "../types";
import { agentCounts, formatCount, startUsagePolls, usageDisplay, type UsagePollDeps } from "./usage";

const t = (key: string, values?: Record<string, string | number>) => translate("en", key, values);
const summary = (extra: Partial<UsageSummary> = {}): UsageSummary => ({
  input: 0,
  output: 0,
  cacheRead: 0,
  cacheWrite: 0,
  costUsd: 0,
  messages: 0,
  found: true,
  ...extra,
});
const tabOf = (id: string, panes: Partial<Pane>[]): Tab => {
  const leaves = panes.map((p, i) => ({
    type: "pane" as const,
    pane: { id: `${id}-${i}`, kind: "ssh" as const, title: "", status: "connected" as const, ...p },
  }));
  const layout = leaves
    .slice(1)
    .reduce<Tab["layout"]>(
      (a, b, i) => ({ type: "split", id: `${id}-s${i}`, dir: "row", ratio: 0.5, a, b }),
      leaves[0],
    );
  return { id, title: id, layout, activePaneId: `${id}-0` };
};

describe("formatCount", () => {
  it.each([
    [999, "999"],
    [1250, "1.3k"],
    [1234567, "1.2M"],
    [999950, "1000.0k"],
    [0, "0"],
  ])("%d gives %s", (n, text) => expect(formatCount(n)).toBe(text));
});

describe("the usage item", () => {
  it("is hidden without a found total with cost or messages", () => {
    expect(usageDisplay(t, summary({ found: false, costUsd: 3 }), null)).toBeNull();
    expect(usageDisplay(t, summary({ input: 500 }), null)).toBeNull();
    expect(usageDisplay(t, null, null)).toBeNull();
  });

  it("adds local and remote, and splits the cost in the tooltip", () => {
    const shown = usageDisplay(
      t,
      summary({ costUsd: 1.234, input: 1000, output: 250, messages: 4 }),
      summary({ costUsd: 2.1, cacheRead: 1000 }),
    );
    expect(shown?.text).toBe("\u2726 $3.33 \u00b7 2.3k");
    expect(shown?.tip).toBe(
      "Today 24h \u00b7 in 1.0k / out 250 / cache 1.0k \u00b7 4 msg (approx.)\nlocal $1.23 \u00b7 remote $2.10",
    );
    expect(usageDisplay(t, summary({ messages: 1 }), null)?.tip).not.toContain("\n");
  });
});

describe("agent counts", () => {
  it("counts stalled as waiting", () => {
    const tabs = [
      tabOf("a", [{ agentState: "stalled" }, { agentState: "working", status: "closed" }]),
      tabOf("b", [{ agentState: "waiting" }, { agentState: "idle" }]),
    ];
    expect(agentCounts(tabs)).toEqual({ waiting: 2, working: 1 });
  });
});

describe("the usage polls", () => {
  afterEach(() => vi.useRealTimers());

  function polls(
    servers: Server[],
    tabs: Tab[],
    settings: Partial<Settings> = {},
    secrets: Record<string, boolean> = {},
  ) {
    vi.useFakeTimers();
    const state = { tabs, servers, settings: { remoteUsage: true, ...settings } as Settings };
    const calls: string[] = [];
    const remote: Record<string, () => Promise<UsageSummary>> = {};
    const seen = { local: [] as UsageSummary[], remote: [] as (UsageSummary | null)[] };
    const deps: UsagePollDeps = {
      state: () => state,
      usageToday: async () => (calls.push("today"), summary({ messages: calls.length })),
      usageRemote: (id) => (calls.push("remote " + id), remote[id]?.() ?? Promise.reject("no logs")),
      hasSecret: async (id) => (calls.push("has_secret " + id), secrets[id] ?? false),
      onLocal: (s) => seen.local.push(s),
      onRemote: (s) => seen.remote.push(s),
    };
    const stop = startUsagePolls(deps);
    return { state, calls, remote, seen, stop };
  }

  it("polls locally at 3 s and every 30 s, remotely at 15 s and every 300 s", async () => {
    const p = polls([], []);
    await vi.advanceTimersByTimeAsync(2999);
    expect(p.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.calls).toEqual(["today"]);
    await vi.advanceTimersByTimeAsync(90_000 - 3000);
    expect(p.calls.filter((c) => c === "today")).toHaveLength(4); // 3, 30, 60, 90 s
    expect(p.seen.remote).toEqual([null]); // the 15 s poll, with nothing to ask
    await vi.advanceTimersByTimeAsync(300_000 - 90_000);
    expect(p.seen.remote).toEqual([null, null]);
    p.stop();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(p.calls.filter((c) => c === "today")).toHaveLength(11);
  });

  it("asks saved entries with a connected SSH pane, skipping password entries without a stored secret", async () => {
    const servers = [
      sshEntry("k", "keyed"),
      sshEntry("pw", "pw", { auth: "password" }),
      sshEntry("ok", "ok", { auth: "password" }),
      sshEntry("off", "off"),
    ];
    const tabs = [
      tabOf("a", [{ serverId: "k" }, { serverId: "pw" }, { serverId: "k" }, { serverId: "off", status: "closed" }]),
      tabOf("b", [{ serverId: "ok" }, { serverId: "adhoc-1-h" }, { kind: "local", serverId: "k2" }]),
    ];
    const p = polls(servers, tabs, {}, { ok: true });
    p.remote.k = async () => summary({ costUsd: 1, messages: 1 });
    p.remote.ok = async () => summary({ costUsd: 2, messages: 2 });
    await vi.advanceTimersByTimeAsync(15_000);
    expect(p.calls.filter((c) => c !== "today")).toEqual(["remote k", "has_secret pw", "has_secret ok", "remote ok"]);
    expect(p.seen.remote.at(-1)).toMatchObject({ costUsd: 3, messages: 3, found: true });

    // A failure or found false keeps the last summary; a pane that went leaves the cache at the next poll.
    p.remote.k = async () => summary({ found: false });
    p.remote.ok = () => Promise.reject("connect failed");
    await vi.advanceTimersByTimeAsync(300_000);
    expect(p.seen.remote.at(-1)).toMatchObject({ costUsd: 3 });
    p.state.tabs = [tabs[1]];
    await vi.advanceTimersByTimeAsync(300_000);
    expect(p.seen.remote.at(-1)).toMatchObject({ costUsd: 2 });
    p.state.settings = { ...p.state.settings, remoteUsage: false };
    await vi.advanceTimersByTimeAsync(300_000);
    expect(p.seen.remote.at(-1)).toBeNull();
    p.stop();
  });

  it("ignores replies that arrive after the stop", async () => {
    const p = polls([sshEntry("k", "k")], [tabOf("a", [{ serverId: "k" }])]);
    let answer: (s: UsageSummary) => void = () => {};
    p.remote.k = () => new Promise((r) => (answer = r));
    await vi.advanceTimersByTimeAsync(15_000);
    p.stop();
    answer(summary({ costUsd: 5 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(p.seen.remote).toEqual([]);
  });
});
