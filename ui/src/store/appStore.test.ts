import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../test/fakeShell";
import { config, sshEntry } from "../test/fixtures";
import type { Config } from "../types";

type Store = (typeof import("./appStore"))["appStore"];
let shell: FakeShell;

async function freshStore(seed: Record<string, string> = {}): Promise<Store> {
  vi.resetModules(); // the store reads local storage when its module loads
  localStorage.clear();
  for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);
  return (await import("./appStore")).appStore;
}

function serveConfig(c: Config) {
  shell.handle("load_config", () => c);
}

beforeEach(() => {
  shell = installFakeShell();
  vi.useFakeTimers(); // no settings save or toast timer may outlive its test
});
afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
});

describe("store creation", () => {
  it.each([
    [{}, { themeId: "midnight", locale: "ko", sidebarMode: "full", sidebarWidth: 252, autoHide: false }],
    [
      {
        "korvalin.theme": "paper",
        "korvalin.locale": "ja",
        "korvalin.sidebarMode": "rail",
        "korvalin.sidebarWidth": "1000",
        "korvalin.autoHide": "1",
      },
      { themeId: "paper", locale: "ja", sidebarMode: "rail", sidebarWidth: 1000, autoHide: true },
    ],
    [
      {
        "korvalin.theme": "tokyo-night",
        "korvalin.locale": "EN",
        "korvalin.sidebarWidth": "abc",
        "korvalin.autoHide": "true",
      },
      { themeId: "midnight", locale: "ko", sidebarMode: "full", sidebarWidth: 252, autoHide: false },
    ],
    [
      { "korvalin.sidebarWidth": "0", "korvalin.sidebarMode": "" },
      { sidebarWidth: 252, sidebarMode: "full" },
    ],
  ])("reads the view preferences %j", async (seed, expected) => {
    const store = await freshStore(seed);
    expect(store.getState()).toMatchObject(expected);
    expect(store.getState()).toMatchObject({
      config: null,
      settings: null,
      tabs: [],
      activeTabId: null,
      toastMsg: null,
    });
  });

  it("works on local storage that throws", async () => {
    localStorage.clear();
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.resetModules();
    const store = (await import("./appStore")).appStore;
    expect(store.getState()).toMatchObject({
      themeId: "midnight",
      locale: "ko",
      sidebarMode: "full",
      sidebarWidth: 252,
      autoHide: false,
    });
    const s = store.getState();
    s.setTheme("paper");
    s.setLocale("en");
    s.setSidebarWidth(300);
    s.toggleAutoHide();
    s.openLocalTab("Local");
    expect(store.getState()).toMatchObject({ themeId: "paper", locale: "en", sidebarWidth: 300, autoHide: true });
    expect(document.documentElement.dataset.theme).toBe("paper");
    expect(store.getState().tabs).toHaveLength(1);
  });
});

describe("view preferences", () => {
  it.each([
    [100, 180, "180"],
    [999.6, 460, "460"],
    [252.4, 252, "252"],
  ])("setSidebarWidth(%s) keeps %s", async (w, kept, stored) => {
    const store = await freshStore();
    store.getState().setSidebarWidth(w);
    expect(store.getState().sidebarWidth).toBe(kept);
    expect(localStorage.getItem("korvalin.sidebarWidth")).toBe(stored);
  });

  it.each([
    ["full", "rail"],
    ["rail", "full"],
    ["wide", "full"],
  ])("toggleSidebar from %s gives %s", async (from, to) => {
    const store = await freshStore({ "korvalin.sidebarMode": from });
    store.getState().toggleSidebar();
    expect(store.getState().sidebarMode).toBe(to);
    expect(localStorage.getItem("korvalin.sidebarMode")).toBe(to);
  });

  it("toggles flags, or sets them when given", async () => {
    const store = await freshStore();
    const s = () => store.getState();
    s().toggleAutoHide();
    expect(localStorage.getItem("korvalin.autoHide")).toBe("1");
    s().toggleAutoHide(true);
    expect(s().autoHide).toBe(true);
    s().toggleAutoHide();
    expect(localStorage.getItem("korvalin.autoHide")).toBe("0");
    s().togglePalette();
    s().toggleSettings(true);
    s().toggleSettings(true);
    s().toggleBroadcast();
    s().toggleBroadcast(false);
    expect(s()).toMatchObject({ paletteOpen: true, settingsOpen: true, broadcast: false });
  });

  it("setTheme applies, stores and keeps the id; an unknown id shows the first theme", async () => {
    const store = await freshStore();
    store.getState().setTheme("paper");
    expect(document.documentElement.dataset.theme).toBe("paper");
    expect(localStorage.getItem("korvalin.theme")).toBe("paper");
    store.getState().setTheme("no-such");
    expect(store.getState().themeId).toBe("no-such");
    expect(localStorage.getItem("korvalin.theme")).toBe("no-such");
    expect(document.documentElement.dataset.theme).toBe("midnight");
  });

  it("setLocale stores the language", async () => {
    const store = await freshStore();
    store.getState().setLocale("zh");
    expect(store.getState().locale).toBe("zh");
    expect(localStorage.getItem("korvalin.locale")).toBe("zh");
  });
});

describe("settings", () => {
  it("saves a burst of changes once, whole, 400 ms after the last", async () => {
    const store = await freshStore();
    serveConfig(config([]));
    shell.handle("save_settings", () => null);
    await store.getState().loadConfig();
    const s = store.getState();
    s.updateSettings({ fontSize: 15 });
    vi.advanceTimersByTime(300);
    s.updateSettings({ fontSize: 16 });
    vi.advanceTimersByTime(300);
    s.updateSettings({ visualBell: true });
    expect(store.getState().settings).toMatchObject({ fontSize: 16, visualBell: true });
    vi.advanceTimersByTime(399);
    expect(shell.calls("save_settings")).toHaveLength(0);
    vi.advanceTimersByTime(1);
    const saves = shell.calls("save_settings");
    expect(saves).toHaveLength(1);
    expect(saves[0].settings).toEqual({ ...config([]).settings, fontSize: 16, visualBell: true });
  });

  it("starts from the fallback record before any load, with the theme in effect", async () => {
    const store = await freshStore({ "korvalin.theme": "ocean" });
    shell.handle("save_settings", () => null);
    store.getState().updateSettings({ keybinds: { closeTab: "ctrl+w" } });
    vi.advanceTimersByTime(400);
    const saved = shell.calls("save_settings")[0].settings as Record<string, unknown>;
    expect(saved).toMatchObject({
      theme: "ocean",
      font: "JetBrains Mono",
      fontSize: 14,
      scrollback: 100000,
      lineHeight: 1,
      keybinds: { closeTab: "ctrl+w" },
    });
    expect(Object.keys(saved)).toHaveLength(23);
  });

  it("a theme in the patch switches the theme", async () => {
    const store = await freshStore();
    store.getState().updateSettings({ theme: "dracula" });
    expect(store.getState().themeId).toBe("dracula");
  });

  it("writes a failed save to the console", async () => {
    const store = await freshStore();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.handle("save_settings", () => {
      throw "write servers.toml.tmp: Is a directory";
    });
    store.getState().updateSettings({ fontSize: 20 });
    await vi.advanceTimersByTimeAsync(400);
    expect(error).toHaveBeenCalledWith("saveSettings", "write servers.toml.tmp: Is a directory");
  });

  it("keeps a change that waits for its save through a reload, and the next save carries it", async () => {
    const store = await freshStore();
    serveConfig(config([]));
    shell.handle("save_settings", () => null);
    await store.getState().loadConfig();
    store.getState().updateSettings({ fontSize: 15 });
    await store.getState().loadConfig(); // an entry saved in the editor, say: the file still has 14
    expect(store.getState().settings?.fontSize).toBe(15);
    store.getState().updateSettings({ visualBell: true });
    await vi.advanceTimersByTimeAsync(400);
    expect(shell.calls("save_settings").map((c) => c.settings)).toEqual([
      { ...config([]).settings, fontSize: 15, visualBell: true },
    ]);
  });

  it("keeps a change whose save is under way through a reload that answers first", async () => {
    const store = await freshStore();
    serveConfig(config([]));
    let answerSave!: () => void;
    shell.handle("save_settings", () => new Promise<null>((r) => (answerSave = () => r(null))));
    await store.getState().loadConfig();
    store.getState().updateSettings({ fontSize: 18 });
    await vi.advanceTimersByTimeAsync(400);
    await store.getState().loadConfig();
    expect(store.getState().settings?.fontSize).toBe(18);
    answerSave();
    await vi.advanceTimersByTimeAsync(0);
    serveConfig(config([], { settings: { ...config([]).settings, fontSize: 18 } }));
    await store.getState().loadConfig();
    expect(store.getState().settings?.fontSize).toBe(18);
  });

  it("lays a change made before the first load over the loaded settings, and saves it after the load", async () => {
    const store = await freshStore();
    const file = config([]);
    file.settings.webhookUrl = "https://hooks.example/x";
    let answerLoad!: () => void;
    shell.handle("load_config", () => new Promise<Config>((r) => (answerLoad = () => r(file))));
    shell.handle("save_settings", () => null);
    const loading = store.getState().loadConfig();
    store.getState().updateSettings({ fontSize: 20 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(shell.calls("save_settings")).toEqual([]);
    answerLoad();
    await loading;
    await vi.advanceTimersByTimeAsync(0);
    const expected = { ...file.settings, fontSize: 20 };
    expect(store.getState().settings).toEqual(expected);
    expect(shell.calls("save_settings").map((c) => c.settings)).toEqual([expected]);
  });

  it("flushSettings saves a waiting change at once, and then nothing is left to save", async () => {
    const store = await freshStore();
    serveConfig(config([]));
    shell.handle("save_settings", () => null);
    await store.getState().loadConfig();
    await store.getState().flushSettings();
    expect(shell.calls("save_settings")).toEqual([]);
    store.getState().updateSettings({ cursorBlink: false });
    await store.getState().flushSettings();
    expect(shell.calls("save_settings")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(shell.calls("save_settings")).toHaveLength(1);
  });

  it("togglePin appends, or removes every occurrence", async () => {
    const store = await freshStore();
    const pinned = () => store.getState().settings?.pinnedServers;
    store.getState().updateSettings({ pinnedServers: ["a", "b", "a"] });
    store.getState().togglePin("c");
    store.getState().togglePin("c");
    expect(pinned()).toEqual(["a", "b", "a"]);
    store.getState().togglePin("a");
    expect(pinned()).toEqual(["b"]);
    store.getState().togglePin("a");
    expect(pinned()).toEqual(["b", "a"]);
  });
});

describe("configuration", () => {
  it("loadConfig fills the cache in one step; a failure changes nothing", async () => {
    const store = await freshStore();
    const c = config([sshEntry("s1", "prod")], { folders: [{ name: "Work" }, { name: "Home" }] });
    delete c.snippets;
    serveConfig(c);
    await store.getState().loadConfig();
    expect(store.getState()).toMatchObject({
      config: c,
      settings: c.settings,
      servers: c.servers,
      folders: ["Work", "Home"],
      snippets: [],
    });
    shell.handle("load_config", () => {
      throw "parse /x/servers.toml: bad";
    });
    const before = store.getState();
    await expect(store.getState().loadConfig()).rejects.toBe("parse /x/servers.toml: bad");
    expect(store.getState().config).toBe(before.config);
  });

  it("saveSnippets reports a failed save and still reloads", async () => {
    const store = await freshStore();
    vi.spyOn(console, "error").mockImplementation(() => {});
    serveConfig(config([]));
    shell.handle("save_snippets", () => {
      throw "nope";
    });
    const list = [{ id: "", name: "n", body: "b", sendEnter: true }];
    const pending = store.getState().saveSnippets(list);
    expect(store.getState().snippets).toBe(list);
    await expect(pending).resolves.toBe(false);
    expect(shell.invokes.map((r) => r.cmd)).toEqual(["save_snippets", "load_config"]);
    shell.handle("save_snippets", () => null);
    await expect(store.getState().saveSnippets(list)).resolves.toBe(true);
  });

  it("saveSnippets reports a save as done when only the reload after it fails", async () => {
    const store = await freshStore();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.handle("save_snippets", () => null);
    shell.handle("load_config", () => {
      throw "parse /x/servers.toml: bad";
    });
    await expect(store.getState().saveSnippets([])).resolves.toBe(true);
    expect(error).toHaveBeenCalledWith("loadConfig", "parse /x/servers.toml: bad");
  });

  it.each([
    ["", ["save_server", "load_config"]],
    [undefined, ["save_server", "load_config"]],
    ["hunter2", ["save_server", "set_secret", "load_config"]],
  ])("upsertServer with secret %j", async (secret, commands) => {
    const store = await freshStore();
    serveConfig(config([]));
    shell.handle("save_server", (a) => ({ ...(a.server as object), id: "new-id" }));
    shell.handle("set_secret", () => null);
    await store.getState().upsertServer(sshEntry("", "prod"), secret);
    expect(shell.invokes.map((r) => r.cmd)).toEqual(commands);
    if (secret) expect(shell.calls("set_secret")[0]).toEqual({ serverId: "new-id", secret });
  });

  it("a stored secret is known without asking, and a removed entry is asked about again", async () => {
    const store = await freshStore();
    const { hasStoredSecret } = await import("./secretPresence");
    serveConfig(config([]));
    shell.handle("save_server", (a) => ({ ...(a.server as object), id: "new-id" }));
    shell.handle("set_secret", () => null);
    shell.handle("delete_server", () => null);
    shell.handle("has_secret", () => false);
    await expect(hasStoredSecret("old")).resolves.toBe(false);
    await expect(hasStoredSecret("old")).resolves.toBe(false);
    await store.getState().upsertServer(sshEntry("", "prod"), "pw");
    await expect(hasStoredSecret("new-id")).resolves.toBe(true);
    await store.getState().removeServer("old");
    await expect(hasStoredSecret("old")).resolves.toBe(false);
    expect(shell.calls("has_secret")).toEqual([{ serverId: "old" }, { serverId: "old" }]);
  });

  it("upsertServer and removeServer stop at the first failure", async () => {
    const store = await freshStore();
    shell.handle("save_server", () => {
      throw "load: denied";
    });
    await expect(store.getState().upsertServer(sshEntry("", "x"), "pw")).rejects.toBe("load: denied");
    shell.handle("delete_server", () => {
      throw "keyring delete: x";
    });
    await expect(store.getState().removeServer("s1")).rejects.toBe("keyring delete: x");
    expect(shell.invokes.map((r) => r.cmd)).toEqual(["save_server", "delete_server"]);
  });

  it("assignFolder moves an entry, and does nothing when it is already there", async () => {
    const store = await freshStore();
    serveConfig(config([sshEntry("s1", "a"), sshEntry("s2", "b", { folder: "Work" })]));
    shell.handle("save_server", () => null);
    await store.getState().loadConfig();
    await store.getState().assignFolder("s1", null); // absent counts as none
    await store.getState().assignFolder("s2", "Work");
    await store.getState().assignFolder("missing", "Work");
    expect(shell.calls("save_server")).toHaveLength(0);
    await store.getState().assignFolder("s1", "Work");
    expect(store.getState().servers[0].folder).toBe("Work");
    expect(shell.calls("save_server")[0].server).toMatchObject({ id: "s1", folder: "Work" });
  });

  it("createFolder trims and ignores empty and known names", async () => {
    const store = await freshStore();
    shell.handle("save_folders", () => null);
    await store.getState().createFolder("  Work ");
    await store.getState().createFolder("Work");
    await store.getState().createFolder("   ");
    expect(store.getState().folders).toEqual(["Work"]);
    expect(shell.calls("save_folders")).toEqual([{ folders: ["Work"] }]);
  });

  it("renameFolder renames the group, its entries and its collapsed mark, then saves in order", async () => {
    const store = await freshStore({ "korvalin.collapsedFolders": JSON.stringify(["Old", "Other"]) });
    serveConfig(
      config([sshEntry("s1", "a", { folder: "Old" }), sshEntry("s2", "b"), sshEntry("s3", "c", { folder: "Old" })], {
        folders: [{ name: "Old" }, { name: "Other" }],
      }),
    );
    shell.handle("save_folders", () => null);
    shell.handle("save_server", () => {
      throw "ignored";
    });
    await store.getState().loadConfig();
    shell.invokes.length = 0;
    await store.getState().renameFolder("Old", "Other");
    await store.getState().renameFolder("Old", "  ");
    expect(shell.invokes).toHaveLength(0);
    await store.getState().renameFolder("Old", " New ");
    expect(store.getState().folders).toEqual(["New", "Other"]);
    expect(store.getState().servers.map((s) => s.folder ?? null)).toEqual(["New", null, "New"]);
    expect(JSON.parse(localStorage.getItem("korvalin.collapsedFolders")!)).toEqual(["New", "Other"]);
    expect(
      shell.invokes.map((r) => [r.cmd, (r.args.server as { id: string } | undefined)?.id ?? r.args.folders]),
    ).toEqual([
      ["save_folders", ["New", "Other"]],
      ["save_server", "s1"],
      ["save_server", "s3"],
    ]);
  });

  it("deleteFolder keeps the entries, outside any group", async () => {
    const store = await freshStore();
    serveConfig(
      config([sshEntry("s1", "a", { folder: "Work" }), sshEntry("s2", "b")], { folders: [{ name: "Work" }] }),
    );
    shell.handle("save_folders", () => null);
    shell.handle("save_server", () => null);
    await store.getState().loadConfig();
    await store.getState().deleteFolder("Work");
    expect(store.getState().folders).toEqual([]);
    expect(store.getState().servers.map((s) => s.folder ?? null)).toEqual([null, null]);
    expect(shell.calls("save_server").map((a) => a.server)).toEqual([{ ...sshEntry("s1", "a"), folder: null }]);
  });

  it("moveServer reorders in memory and keeps the list when nothing moves", async () => {
    const store = await freshStore();
    serveConfig(config(["a", "b", "c"].map((id) => sshEntry(id, id))));
    shell.handle("save_server_order", () => null);
    await store.getState().loadConfig();
    const ids = () => store.getState().servers.map((s) => s.id);
    const before = store.getState().servers;
    store.getState().moveServer("a", "b", false);
    store.getState().moveServer("a", "a", true);
    store.getState().moveServer("x", "a", true);
    store.getState().moveServer("a", "x", true);
    expect(store.getState().servers).toBe(before);
    store.getState().moveServer("a", "c", true);
    expect(ids()).toEqual(["b", "c", "a"]);
    store.getState().moveServer("a", "b", false);
    expect(ids()).toEqual(["a", "b", "c"]);
    await store.getState().persistServerOrder();
    expect(shell.calls("save_server_order")).toEqual([{ ids: ["a", "b", "c"] }]);
    expect(shell.calls("save_server")).toHaveLength(0);
  });
});

describe("dialogs and toasts", () => {
  it("opens the editor with a blank entry, and the file browser by name or host", async () => {
    const store = await freshStore();
    store.getState().openEditor();
    expect(store.getState().editing).toMatchObject({
      id: "",
      kind: "ssh",
      port: 22,
      auth: "key",
      applyKorvPreset: true,
    });
    store.getState().openSftp(sshEntry("s1", ""));
    expect(store.getState().sftpTarget).toEqual({ serverId: "s1", name: ".example" });
    const a = sshEntry("a", "a");
    store.getState().openPasswordPrompt(a);
    store.getState().openPasswordPrompt(sshEntry("b", "b"));
    store.getState().openPasswordPrompt(a);
    const shown = () => store.getState().passwordPrompt;
    const first = shown();
    expect(first).toEqual(a);
    store.getState().closePasswordPrompt();
    expect(shown()?.id).toBe("b");
    store.getState().closePasswordPrompt();
    expect(shown()).toEqual(a);
    expect(shown()).not.toBe(first); // the same entry asked for twice is two openings
    store.getState().closePasswordPrompt();
    expect(shown()).toBeNull();
  });

  it("a toast lasts its duration; 0 keeps it; a new toast restarts the clock", async () => {
    const store = await freshStore();
    const s = store.getState();
    s.showToast("a");
    vi.advanceTimersByTime(3999);
    expect(store.getState().toastMsg).toBe("a");
    s.showToast("b", 6000);
    vi.advanceTimersByTime(5999);
    expect(store.getState().toastMsg).toBe("b");
    vi.advanceTimersByTime(1);
    expect(store.getState().toastMsg).toBeNull();
    s.showToast("stays", 0);
    vi.advanceTimersByTime(60000);
    expect(store.getState().toastMsg).toBe("stays");
  });
});
