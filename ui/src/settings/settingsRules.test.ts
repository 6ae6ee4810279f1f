import { describe, expect, it } from "vitest";
import type { Tab } from "../store/layout";
import { localEntry, sshEntry } from "../test/fixtures";
import type { Snippet } from "../types";
import {
  captureStep,
  clampPanel,
  clearPasteTarget,
  folderOf,
  pinnedName,
  snippetsToSave,
  startupChoice,
  startupPatch,
} from "./settingsRules";

const viewport = { width: 1200, height: 800 };

describe("the panel's drag bounds", () => {
  it.each([
    [
      [300, 200],
      [300, 200],
    ],
    [
      [5000, 200],
      [1120, 200],
    ],
    [
      [-900, 200],
      [-260, 200],
    ],
    [
      [300, -50],
      [300, 0],
    ],
    [
      [300, 5000],
      [300, 756],
    ],
  ])("a drag to %j puts the panel at %j", ([x, y], [ex, ey]) =>
    expect(clampPanel(x, y, viewport)).toEqual({ x: ex, y: ey }),
  );
});

describe("the startup choice", () => {
  it.each([
    ["", true, "pinned"],
    ["", false, "none"],
    ["restore", false, "restore"],
    ["none", true, "none"],
  ])("mode %j with restoreSessions %s shows %j", (startupMode, restoreSessions, shown) =>
    expect(startupChoice({ startupMode, restoreSessions })).toBe(shown),
  );

  it.each([
    ["restore", true],
    ["pinned", false],
    ["none", false],
  ])("choosing %j stores both fields", (choice, restoreSessions) =>
    expect(startupPatch(choice)).toEqual({ startupMode: choice, restoreSessions }),
  );
});

describe("pinned names", () => {
  const servers = [
    sshEntry("a", "prod"),
    sshEntry("b", "", { host: "10.0.0.9" }),
    localEntry("c", "", { path: "/srv/api" }),
  ];
  it.each([
    ["local", "Local Shell"],
    ["a", "prod"],
    ["b", "10.0.0.9"],
    ["c", "/srv/api"],
    ["gone", "gone"],
  ])("%j shows as %j", (id, name) => expect(pinnedName(id, servers)).toBe(name));
});

describe("snippets kept by a save", () => {
  it("drops blocks that are blank in name and body, keeps the texts as typed", () => {
    const s = (name: string, body: string): Snippet => ({ id: "", name, body, sendEnter: true });
    expect(snippetsToSave([s(" ", " \n"), s("", " ls "), s("n", "")])).toEqual([s("", " ls "), s("n", "")]);
  });
});

describe("a key press during a shortcut capture", () => {
  const key = (
    k: string,
    mods: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }> = {},
  ) => ({
    key: k,
    code: "",
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });
  it.each([
    ["Escape", key("Escape"), { kind: "end" }],
    ["Shift+A", key("A", { shiftKey: true }), { kind: "ignore" }],
    ["F5", key("F5"), { kind: "ignore" }],
    ["Ctrl alone", key("Control", { ctrlKey: true }), { kind: "ignore" }],
    ["Ctrl+Shift+D", key("D", { ctrlKey: true, shiftKey: true }), { kind: "store", combo: "ctrl+shift+d" }],
    ["Meta+J", key("j", { metaKey: true }), { kind: "store", combo: "ctrl+j" }],
    ["Alt+X", key("x", { altKey: true }), { kind: "store", combo: "alt+x" }],
  ])("%s", (_, e, step) => expect(captureStep(e)).toEqual(step));
});

describe("the target of clearing pasted images", () => {
  const tab = (pane: Tab["layout"] extends infer L ? L : never, id = "tab-1"): Tab => ({
    id,
    title: "t",
    layout: pane,
    activePaneId: "pane-1",
  });
  it("is the active SSH pane's entry and host, or the local folder", () => {
    const ssh = tab({
      type: "pane",
      pane: { id: "pane-1", kind: "ssh", serverId: "a", host: "h", title: "t", status: "connected" },
    });
    const hostless = tab({
      type: "pane",
      pane: { id: "pane-1", kind: "ssh", serverId: "a", title: "t", status: "connected" },
    });
    const local = tab({ type: "pane", pane: { id: "pane-1", kind: "local", title: "t", status: "connected" } });
    expect(clearPasteTarget([ssh], "tab-1")).toEqual({ serverId: "a", label: "h" });
    expect(clearPasteTarget([hostless], "tab-1")).toEqual({ serverId: "a", label: "server" });
    expect(clearPasteTarget([local], "tab-1")).toEqual({ label: null });
    expect(clearPasteTarget([], null)).toEqual({ label: null });
  });
});

describe("the configuration file's folder", () => {
  it.each([
    ["/home/u/.config/Korvalin/servers.toml", "/home/u/.config/Korvalin"],
    ["C:\\Users\\u\\servers.toml", "C:\\Users\\u"],
  ])("of %j is %j", (p, dir) => expect(folderOf(p)).toBe(dir));
});
