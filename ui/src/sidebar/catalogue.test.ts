import { describe, expect, it } from "vitest";
import type { Tab } from "../store/layout";
import { localEntry, sshEntry } from "../test/fixtures";
import { buildCatalogue, canReorder, entryStates, parseQuickConnect, passesFilter } from "./catalogue";

describe("parseQuickConnect", () => {
  it.each([
    ["pi@db1", { user: "pi", host: "db1", port: 22 }],
    ["  pi@db1:2222  ", { user: "pi", host: "db1", port: 2222 }],
    ["pi@db1:99999", { user: "pi", host: "db1", port: 99999 }],
    ["pi@db1:", null],
    ["a@b@c", null],
    ["pi@db:1:2", null],
    ["pi @db1", null],
    ["db1", null],
    ["", null],
  ])("%j", (text, target) => {
    expect(parseQuickConnect(text)).toEqual(target);
  });
});

describe("the catalogue", () => {
  const web = sshEntry("w", "web", { folder: "prod", tags: ["Frontend"] });
  const db = sshEntry("d", "db", { folder: "prod", user: "findme" });
  const lab = sshEntry("l", "lab", { folder: "lab" });
  const loose = localEntry("x", "notes", { path: "/home/dev/Notes" });
  const stray = sshEntry("s", "stray", { folder: "unlisted" });
  const empty = sshEntry("e", "blank", { folder: "" });
  const servers = [web, db, lab, loose, stray, empty];
  const folders = ["lab", "prod", "unused"];

  it("lists ungrouped entries first, then the listed folders (empty ones too), then unlisted ones", () => {
    const c = buildCatalogue(servers, folders, "");
    expect(c.searching).toBe(false);
    expect(c.ungrouped).toEqual([loose, empty]);
    expect(c.groups.map((g) => [g.name, g.entries.map((e) => e.id)])).toEqual([
      ["lab", ["l"]],
      ["prod", ["w", "d"]],
      ["unused", []],
      ["unlisted", ["s"]],
    ]);
  });

  it("while searching keeps only groups with matches and matches name, host, path and tags, not the user", () => {
    expect(passesFilter(loose, " notes ")).toBe(true);
    expect(passesFilter(loose, "/HOME/dev")).toBe(true);
    expect(passesFilter(web, "frontend")).toBe(true);
    expect(passesFilter(web, "web.example")).toBe(true);
    expect(passesFilter(db, "findme")).toBe(false);
    const c = buildCatalogue(servers, folders, "e");
    expect(c.searching).toBe(true);
    expect(c.matches.map((s) => s.id)).toEqual(["w", "d", "l", "x", "s", "e"]);
    const only = buildCatalogue(servers, folders, "stray");
    expect(only.ungrouped).toEqual([]);
    expect(only.groups.map((g) => g.name)).toEqual(["unlisted"]);
  });

  it("lets an entry move only within its own folder; missing and empty mean none", () => {
    expect(canReorder(servers, "w", "d")).toBe(true);
    expect(canReorder(servers, "w", "l")).toBe(false);
    expect(canReorder(servers, "x", "e")).toBe(true);
    expect(canReorder(servers, "x", "gone")).toBe(false);
  });
});

describe("entry states", () => {
  const tab = (id: string, panes: [string | undefined, string][]): Tab => {
    const leaves = panes.map(([serverId, status], i) => ({
      type: "pane" as const,
      pane: { id: `${id}-${i}`, kind: "ssh" as const, serverId, title: "", status: status as "connected" },
    }));
    const layout = leaves.reduce(
      (a, b, i) => ({ type: "split" as const, id: `${id}-s${i}`, dir: "row" as const, ratio: 0.5, a, b }) as never,
    );
    return { id, title: id, layout, activePaneId: `${id}-0` };
  };

  it("is connected if any pane is, else connecting if any is, else idle", () => {
    const states = entryStates([
      tab("a", [
        ["p", "error"],
        ["p", "connecting"],
      ]),
      tab("b", [
        ["p", "closed"],
        ["q", "closed"],
      ]),
      tab("c", [
        ["r", "connecting"],
        ["r", "connected"],
        [undefined, "connected"],
      ]),
    ]);
    expect(Object.fromEntries(states)).toEqual({ p: "connecting", q: "idle", r: "connected" });
  });
});
