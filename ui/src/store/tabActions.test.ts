import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../test/fakeShell";
import { config, localEntry, sshEntry } from "../test/fixtures";
import type { Server, Settings } from "../types";
import { findPane, panesOf, type LayoutNode } from "./layout";

type Store = (typeof import("./appStore"))["appStore"];
let shell: FakeShell;
let store: Store;
const S = () => store.getState();

async function freshStore(servers: Server[] = [], settings: Partial<Settings> = {}, seed: Record<string, string> = {}) {
  vi.resetModules(); // id counters restart with the module
  localStorage.clear();
  for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);
  store = (await import("./appStore")).appStore;
  const c = config(servers);
  c.settings = { ...c.settings, ...settings };
  shell.handle("load_config", () => c);
  await S().loadConfig();
  shell.invokes.length = 0;
}

const titles = () => S().tabs.map((t) => t.title);
const flush = () => new Promise((r) => setTimeout(r, 0));
const savedTabs = () => JSON.parse(localStorage.getItem("korvalin.tabs") ?? "null");

beforeEach(() => {
  shell = installFakeShell();
  shell.handle("ssh_disconnect", () => null);
});
afterEach(() => shell.uninstall());

describe("opening", () => {
  it("numbers repeated tabs of one entry, counting the tabs open at that moment", async () => {
    const prod = sshEntry("p", "prod");
    await freshStore([prod]);
    S().openSshTab(prod);
    const second = S().openSshTab(prod);
    S().openSshTab(prod);
    expect(titles()).toEqual(["prod", "prod ·2", "prod ·3"]);
    S().closeTab(second);
    S().openSshTab(prod);
    expect(titles()).toEqual(["prod", "prod ·3", "prod ·3"]);
    expect(S().activeTabId).toBe(S().tabs[2].id);
    expect(S().tabs[0]).toMatchObject({ id: "tab-1", activePaneId: "pane-1" });
  });

  it("keeps an unsaved entry in the pane, and a typed password", async () => {
    await freshStore([sshEntry("p", "prod")]);
    const adhoc = sshEntry("adhoc-1-h", "", { host: "h" });
    S().openSshTab(adhoc, "pw");
    const pane = panesOf(S().tabs[0].layout)[0];
    expect(pane).toMatchObject({
      kind: "ssh",
      serverId: "adhoc-1-h",
      title: "h",
      adhoc,
      password: "pw",
      status: "connecting",
    });
    S().openSshTab(sshEntry("p", "prod"));
    expect(panesOf(S().tabs[1].layout)[0].adhoc).toBeUndefined();
  });

  it.each([
    [
      localEntry("l1", "api", { path: "/srv/api", startup: "make dev" }),
      "api",
      { launchCwd: "/srv/api", launchStartup: "make dev", serverId: "l1" },
    ],
    [localEntry("l2", "", { path: "/srv/web/" }), "web", { launchCwd: "/srv/web/", serverId: "l2" }],
    [localEntry("l3", "", { path: "", startup: "" }), "Local", { serverId: "l3" }],
  ])("opens a saved local entry %#", async (entry, title, fields) => {
    await freshStore([entry]);
    S().openLocalServerTab(entry);
    const pane = panesOf(S().tabs[0].layout)[0];
    expect(S().tabs[0].title).toBe(title);
    expect(pane).toMatchObject({ kind: "local", title, ...fields });
    if (!("launchStartup" in fields)) expect(pane.launchStartup).toBeUndefined();
  });

  it("opens a folder as a local tab named after it", async () => {
    await freshStore();
    S().openLocalTabInFolder("/home/dev/proj/");
    S().openLocalTab();
    expect(titles()).toEqual(["proj", "Local"]);
    expect(panesOf(S().tabs[0].layout)[0].launchCwd).toBe("/home/dev/proj/");
  });

  it("connectEntry asks for a password only when none is stored", async () => {
    const pw = sshEntry("p", "prod", { auth: "password" });
    const key = sshEntry("k", "keyed");
    await freshStore([pw, key]);
    shell.handle("has_secret", () => false);
    await S().connectEntry(pw);
    expect(S().passwordPrompt).toEqual(pw);
    expect(S().tabs).toHaveLength(0);
    shell.handle("has_secret", () => {
      throw "keyring: locked";
    });
    await S().connectEntry(pw); // a failing check counts as stored
    await S().connectEntry(key);
    await S().connectEntry(localEntry("l", "loc"));
    expect(titles()).toEqual(["prod", "keyed", "loc"]);
    expect(shell.calls("has_secret")).toEqual([{ serverId: "p" }, { serverId: "p" }]);
  });

  it("never asks for a stored secret of a quick-connect entry: its password is always asked", async () => {
    await freshStore([sshEntry("p", "prod", { auth: "password" })]);
    shell.handle("has_secret", () => true);
    const { quickConnectEntry } = await import("./entries");
    const adhoc = quickConnectEntry({ user: "pi", host: "db1", port: 22 });
    await S().connectEntry(adhoc);
    expect(S().passwordPrompt).toEqual(adhoc);
    expect(S().tabs).toHaveLength(0);
    expect(shell.calls("has_secret")).toEqual([]);
  });
});

describe("panes", () => {
  it("splits the active pane and closing the new pane gives the single pane back", async () => {
    const prod = sshEntry("p", "prod");
    await freshStore([prod]);
    const tab = S().openSshTab(prod, "pw");
    S().setPane(tab, "pane-1", { cwd: "/home/dev", launchStartup: "htop" } as never);
    S().splitActive("row");
    const layout = S().tabs[0].layout as Extract<LayoutNode, { type: "split" }>;
    expect(layout).toMatchObject({ type: "split", id: "split-1", dir: "row", ratio: 0.5 });
    expect(layout.a).toMatchObject({ type: "pane", pane: { id: "pane-1" } });
    expect(layout.b).toMatchObject({
      type: "pane",
      pane: {
        id: "pane-2",
        kind: "ssh",
        serverId: "p",
        title: "prod",
        password: "pw",
        launchCwd: "/home/dev",
        status: "connecting",
      },
    });
    expect(findPane(layout, "pane-2")?.launchStartup).toBeUndefined();
    expect(S().tabs[0].activePaneId).toBe("pane-2");
    S().closePane(tab, "pane-2");
    expect(S().tabs[0].layout).toMatchObject({ type: "pane", pane: { id: "pane-1" } });
    expect(S().tabs[0].activePaneId).toBe("pane-1");
  });

  it("closing a pane disconnects its session; the last pane closes the tab", async () => {
    await freshStore();
    const a = S().openLocalTab("a");
    const b = S().openLocalTab("b");
    S().setPane(b, "pane-2", { sessionId: "sb", status: "connected" });
    S().splitActive("col");
    S().setPane(b, "pane-3", { sessionId: "sc", status: "connected" });
    S().setActive(a);
    S().closePane(b, "pane-3");
    expect(shell.calls("ssh_disconnect")).toEqual([{ sessionId: "sc" }]);
    expect(S().tabs[1].activePaneId).toBe("pane-2");
    S().setActive(b);
    S().closeActivePane();
    expect(shell.calls("ssh_disconnect")).toEqual([{ sessionId: "sc" }, { sessionId: "sb" }]);
    expect(titles()).toEqual(["a"]);
    expect(S().activeTabId).toBe(a);
  });

  it("clamps a dragged split ratio", async () => {
    await freshStore();
    const t = S().openLocalTab();
    S().splitActive("row");
    S().setSplitRatio(t, "split-1", 0.02);
    expect((S().tabs[0].layout as { ratio: number }).ratio).toBe(0.1);
    S().setSplitRatio(t, "split-1", 0.95);
    expect((S().tabs[0].layout as { ratio: number }).ratio).toBe(0.9);
  });

  it("lists connected sessions in tab and tree order", async () => {
    await freshStore();
    const a = S().openLocalTab("a");
    S().splitActive("row");
    const b = S().openLocalTab("b");
    S().setPane(a, "pane-2", { sessionId: "s2", status: "connected" });
    S().setPane(a, "pane-1", { sessionId: "s1", status: "connected" });
    S().setPane(b, "pane-3", { sessionId: "s3", status: "closed" });
    expect(S().connectedSessionIds()).toEqual(["s1", "s2"]);
  });
});

describe("tabs", () => {
  async function three() {
    await freshStore();
    return [S().openLocalTab("1"), S().openLocalTab("2"), S().openLocalTab("3")];
  }

  it("closes tabs to the right, keeping the active tab when it stays", async () => {
    const [t1, t2, t3] = await three();
    S().setPane(t3, "pane-3", { sessionId: "s3" });
    const before = S().tabs;
    S().closeTabsToRight(t3);
    expect(S().tabs).toBe(before);
    S().closeTabsToRight(t1);
    expect(titles()).toEqual(["1"]);
    expect(S().activeTabId).toBe(t1);
    expect(shell.calls("ssh_disconnect")).toEqual([{ sessionId: "s3" }]);
    void t2;
  });

  it("closeOthers and closeAllTabs disconnect what they close", async () => {
    const [t1, t2] = await three();
    S().setPane(t1, "pane-1", { sessionId: "s1" });
    S().closeOthers(t2);
    expect(titles()).toEqual(["2"]);
    expect(S().activeTabId).toBe(t2);
    S().setPane(t2, "pane-2", { sessionId: "s2" });
    S().closeAllTabs();
    expect(S().tabs).toEqual([]);
    expect(S().activeTabId).toBeNull();
    expect(shell.calls("ssh_disconnect")).toEqual([{ sessionId: "s1" }, { sessionId: "s2" }]);
  });

  it("moves between tabs, wrapping around", async () => {
    const [t1, t2, t3] = await three();
    S().nextTab();
    expect(S().activeTabId).toBe(t1);
    S().prevTab();
    expect(S().activeTabId).toBe(t3);
    S().gotoTab(2);
    expect(S().activeTabId).toBe(t2);
    S().gotoTab(9);
    expect(S().activeTabId).toBe(t2);
    S().setActive("none");
    S().nextTab();
    expect(S().activeTabId).toBe(t1);
    S().setActive("none");
    S().prevTab();
    expect(S().activeTabId).toBe(t2);
  });

  it("does nothing with one tab", async () => {
    await freshStore();
    const t = S().openLocalTab();
    S().nextTab();
    S().prevTab();
    expect(S().activeTabId).toBe(t);
  });

  it("reorders tabs and keeps the list when nothing moves", async () => {
    const [t1, , t3] = await three();
    const before = S().tabs;
    S().moveTab(t1, "tab-2", false);
    expect(S().tabs).toBe(before);
    S().moveTab(t1, t3, true);
    expect(titles()).toEqual(["2", "3", "1"]);
  });

  it("duplicates the first pane of a tab", async () => {
    const prod = sshEntry("p", "prod");
    await freshStore([prod]);
    const t = S().openSshTab(prod, "secret");
    S().duplicateTab(t);
    expect(titles()).toEqual(["prod", "prod ·2"]);
    expect(panesOf(S().tabs[1].layout)[0].password).toBeUndefined();
    const adhoc = S().openSshTab(sshEntry("adhoc-1-h", "u@h"));
    S().duplicateTab(adhoc);
    expect(titles()[3]).toBe("u@h ·2");
    const loc = S().openLocalServerTab(localEntry("l1", "api", { startup: "npm start" }));
    S().duplicateTab(loc);
    expect(panesOf(S().tabs[5].layout)[0]).toMatchObject({
      title: "api",
      launchCwd: "/srv/app",
      launchStartup: "npm start",
    });
    expect(panesOf(S().tabs[5].layout)[0].serverId).toBeUndefined();
  });

  it("renames without trimming", async () => {
    await freshStore();
    const t = S().openLocalTab();
    S().renameTab(t, "  build ");
    expect(titles()).toEqual(["  build "]);
  });
});

describe("waiting agents", () => {
  it("prefers waiting panes and cycles through stalled ones otherwise", async () => {
    await freshStore();
    const a = S().openLocalTab("a");
    const b = S().openLocalTab("b");
    S().splitActive("row");
    const c = S().openLocalTab("c");
    S().setPane(a, "pane-1", { agentState: "stalled" });
    S().setPane(b, "pane-3", { agentState: "waiting" });
    S().setPane(c, "pane-4", { agentState: "stalled" });
    S().gotoWaitingPane();
    expect([S().activeTabId, S().tabs[1].activePaneId]).toEqual([b, "pane-3"]);
    S().gotoWaitingPane();
    expect([S().activeTabId, S().tabs[1].activePaneId]).toEqual([b, "pane-3"]);
    S().setPane(b, "pane-3", { agentState: "working" });
    S().gotoWaitingPane();
    expect(S().activeTabId).toBe(a);
    S().gotoWaitingPane();
    expect(S().activeTabId).toBe(c);
    S().gotoWaitingPane();
    expect(S().activeTabId).toBe(a);
  });
});

describe("saved tab list", () => {
  it("keeps one record per tab from its first pane, and only what the next start needs", async () => {
    const prod = sshEntry("p", "prod");
    await freshStore([prod]);
    const t = S().openSshTab(prod, "pw");
    S().setPane(t, "pane-1", { cwd: "/live", sessionId: "x", status: "connected" });
    S().openLocalTab("work", { cwd: "/srv", startup: "ls" });
    expect(savedTabs()).toEqual([
      { kind: "ssh", serverId: "p", title: "prod" },
      { kind: "local", title: "work", cwd: "/srv", startup: "ls" },
    ]);
    expect(Object.keys(savedTabs()[0])).toEqual(["kind", "serverId", "title"]);
  });

  it("does not write when a change leaves the saved list as it was", async () => {
    await freshStore();
    const t = S().openLocalTab("a");
    const write = vi.spyOn(Storage.prototype, "setItem");
    S().setPane(t, "pane-1", { cols: 120, rows: 40, status: "connected", agentState: "working" });
    expect(write).not.toHaveBeenCalled();
    S().renameTab(t, "b");
    expect(write).toHaveBeenCalledTimes(1);
    S().closeTab(t);
    expect(savedTabs()).toEqual([]);
  });
});

describe("reopening at start", () => {
  it("with default settings opens the pinned entries in order", async () => {
    const prod = sshEntry("p", "prod");
    await freshStore([prod, localEntry("l", "api")], { pinnedServers: ["local", "p", "gone", "l"] });
    S().restoreTabs();
    expect(titles()).toEqual(["Shell", "prod", "api"]);
  });

  it("opens nothing when the mode says so, or when the old switch is off", async () => {
    const seed = { "korvalin.tabs": JSON.stringify([{ kind: "local", title: "x" }]) };
    await freshStore([], { startupMode: "none", pinnedServers: ["local"] }, seed);
    S().restoreTabs();
    await freshStore([], { startupMode: "", restoreSessions: false, pinnedServers: ["local"] }, seed);
    S().restoreTabs();
    expect(S().tabs).toEqual([]);
  });

  it("restores the last tabs, skipping deleted entries", async () => {
    const prod = sshEntry("p", "prod");
    const seed = {
      "korvalin.tabs": JSON.stringify([
        { kind: "ssh", serverId: "deleted", title: "old" },
        { kind: "local", serverId: "gone", title: "notes", cwd: "/home/dev/notes", startup: "vim" },
        { kind: "ssh", serverId: "p", title: "prod main" },
        { kind: "local", serverId: "l", title: "stale title" },
      ]),
    };
    await freshStore([prod, localEntry("l", "api")], { startupMode: "restore" }, seed);
    S().restoreTabs();
    expect(titles()).toEqual(["notes", "prod main", "api"]);
    expect(panesOf(S().tabs[0].layout)[0]).toMatchObject({ launchCwd: "/home/dev/notes", launchStartup: "vim" });
    expect(panesOf(S().tabs[0].layout)[0].serverId).toBeUndefined();
  });

  it.each(['{"kind":"local"}', "5", "not json", '[1, null, "x"]'])(
    "treats a stored value %s as no tabs",
    async (stored) => {
      await freshStore([], { startupMode: "restore" }, { "korvalin.tabs": stored });
      expect(() => S().restoreTabs()).not.toThrow();
      expect(S().tabs).toEqual([]);
    },
  );

  it("opens password entries after their check, and asks for each without a secret in turn", async () => {
    const a = sshEntry("a", "alpha", { auth: "password" });
    const b = sshEntry("b", "beta", { auth: "password" });
    const c = sshEntry("c", "gamma", { auth: "password" });
    const k = sshEntry("k", "keyed");
    const answers: Record<string, (v: boolean) => void> = {};
    await freshStore([a, b, c, k], { pinnedServers: ["a", "b", "c", "k"] });
    shell.handle("has_secret", (args) => new Promise<boolean>((r) => (answers[args.serverId as string] = r)));
    S().restoreTabs();
    expect(titles()).toEqual(["keyed"]);
    await flush();
    answers.c(true);
    answers.a(false);
    answers.b(false);
    await flush();
    expect(titles()).toEqual(["keyed", "gamma"]);
    expect(S().passwordPrompt?.id).toBe("a");
    S().closePasswordPrompt();
    expect(S().passwordPrompt?.id).toBe("b");
  });

  it("applies the saved title after a password check", async () => {
    const a = sshEntry("a", "alpha", { auth: "password" });
    await freshStore(
      [a],
      { startupMode: "restore" },
      { "korvalin.tabs": JSON.stringify([{ kind: "ssh", serverId: "a", title: "renamed" }]) },
    );
    shell.handle("has_secret", () => {
      throw "keyring: unavailable";
    });
    S().restoreTabs();
    await flush();
    expect(titles()).toEqual(["renamed"]);
  });
});
