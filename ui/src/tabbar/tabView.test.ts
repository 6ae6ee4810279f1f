import { describe, expect, it } from "vitest";
import type { LayoutNode, Pane, Tab } from "../store/layout";
import { sshEntry } from "../test/fixtures";
import { tabTooltip, tabView } from "./tabView";

const pane = (id: string, extra: Partial<Pane>): Pane => ({
  id,
  kind: "ssh",
  title: id,
  status: "connected",
  ...extra,
});
const tabOf = (panes: Pane[], active: string, title = "t"): Tab => {
  const leaves: LayoutNode[] = panes.map((p) => ({ type: "pane", pane: p }));
  const layout = leaves.reduce((a, b, i) => ({ type: "split", id: `s${i}`, dir: "row", ratio: 0.5, a, b }));
  return { id: "tab-1", title, layout, activePaneId: active };
};
const servers = [sshEntry("prod", "prod")];

describe("what a tab shows", () => {
  it.each([
    [
      "a waiting and a stalled pane show stalled",
      [pane("a", { agentState: "waiting" }), pane("b", { status: "error", agentState: "stalled" })],
      "a",
      "agent-stalled",
      "agent-stalled",
    ],
    [
      "waiting before working",
      [pane("a", { agentState: "working" }), pane("b", { agentState: "waiting" })],
      "a",
      "agent-waiting",
      "agent-waiting",
    ],
    ["no agent is idle", [pane("a", {})], "a", "agent-idle", "agent-idle"],
    [
      "nothing connected shows the active pane's status; the list shows closed",
      [pane("a", { status: "closed" }), pane("b", { status: "error" })],
      "b",
      "error",
      "closed",
    ],
    ["no active pane shows connecting", [pane("a", { status: "closed" })], "gone", "connecting", "closed"],
  ])("%s", (_name, panes, active, dot, listDot) => {
    const v = tabView(tabOf(panes, active), servers, []);
    expect([v.dot, v.listDot]).toEqual([dot, listDot]);
  });

  it("takes the pin key from the first pane and the kind from the active one", () => {
    const split = tabOf([pane("a", { serverId: "prod" }), pane("b", { kind: "local" })], "b");
    expect(tabView(split, servers, ["prod"])).toMatchObject({ pinKey: "prod", pinned: true, ssh: false });
    const local = tabOf([pane("a", { kind: "local", serverId: "saved-folder" })], "a");
    expect(tabView(local, servers, ["local"])).toMatchObject({ pinKey: "local", pinned: true, ssh: false });
    const quick = tabOf([pane("a", { serverId: "adhoc-1-h" })], "a");
    expect(tabView(quick, servers, ["adhoc-1-h"])).toMatchObject({ pinKey: null, pinned: false, ssh: true });
  });

  it("adds the active pane's folder to the tooltip", () => {
    const tab = tabOf([pane("a", { cwd: "/srv/app" })], "a", "prod");
    expect(tabTooltip(tab, tabView(tab, servers, []))).toBe("prod \u2014 /srv/app");
    const bare = tabOf([pane("a", {})], "a", "prod");
    expect(tabTooltip(bare, tabView(bare, servers, []))).toBe("prod");
  });
});
