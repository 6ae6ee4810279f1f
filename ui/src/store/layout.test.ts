import { describe, expect, it } from "vitest";
import {
  findPane,
  firstPane,
  folderLabel,
  panesOf,
  patchPane,
  removePane,
  setRatioIn,
  splitPane,
  type LayoutNode,
  type Pane,
} from "./layout";

const pane = (id: string): Pane => ({ id, kind: "local", title: id, status: "connecting" });
const leaf = (id: string): LayoutNode => ({ type: "pane", pane: pane(id) });
const split = (id: string, a: LayoutNode, b: LayoutNode, dir: "row" | "col" = "row"): LayoutNode => ({
  type: "split",
  id,
  dir,
  ratio: 0.5,
  a,
  b,
});

function deepFreeze<T>(o: T): T {
  if (o && typeof o === "object") {
    Object.values(o).forEach(deepFreeze);
    Object.freeze(o);
  }
  return o;
}

// a | (b / c)
const tree = () => deepFreeze(split("s1", leaf("a"), split("s2", leaf("b"), leaf("c"), "col")));

describe("pane tree", () => {
  it("lists panes depth first, a before b", () => {
    expect(panesOf(tree()).map((p) => p.id)).toEqual(["a", "b", "c"]);
    expect(firstPane(tree()).id).toBe("a");
    expect(findPane(tree(), "c")?.id).toBe("c");
    expect(findPane(tree(), "zz")).toBeUndefined();
  });

  it("splits a pane into a half-and-half split with the new pane second", () => {
    const t = tree();
    const out = splitPane(t, "b", pane("n"), "row", "s9");
    expect(out).toEqual(split("s1", leaf("a"), split("s2", split("s9", leaf("b"), leaf("n")), leaf("c"), "col")));
    expect((out as { a: LayoutNode }).a).toBe((t as { a: LayoutNode }).a); // untouched branches are shared
  });

  it.each([
    ["a", ["b", "c"]],
    ["b", ["a", "c"]],
    ["c", ["a", "b"]],
    ["zz", ["a", "b", "c"]],
  ])("removing %s leaves %j", (id, left) => {
    const out = removePane(tree(), id);
    expect(panesOf(out!).map((p) => p.id)).toEqual(left);
  });

  it("replaces a split by its remaining child, unchanged, and gives null when nothing is left", () => {
    const t = tree();
    const inner = (t as { b: LayoutNode }).b as { b: LayoutNode };
    const out = removePane(t, "b") as { b: LayoutNode };
    expect(out.b).toBe(inner.b);
    expect(removePane(leaf("a"), "a")).toBeNull();
    expect(removePane(t, "zz")).toBe(t);
  });

  it("patches one pane and returns the same tree when the pane is unknown", () => {
    const t = tree();
    const out = patchPane(t, "c", { status: "connected", sessionId: "x" });
    expect(findPane(out, "c")).toMatchObject({ status: "connected", sessionId: "x", title: "c" });
    expect(findPane(t, "c")?.status).toBe("connecting");
    expect(patchPane(t, "zz", { status: "error" })).toBe(t);
  });

  it.each([
    [0.02, 0.1],
    [0.95, 0.9],
    [0.3, 0.3],
  ])("clamps a ratio of %s to %s", (ratio, kept) => {
    const out = setRatioIn(tree(), "s2", ratio) as { b: { ratio: number } };
    expect(out.b.ratio).toBe(kept);
  });
});

describe("folderLabel", () => {
  it.each([
    ["/home/dev/project", "project"],
    ["/home/dev/project///", "project"],
    ["C:\\dev\\my-project\\", "my-project"],
    ["C:\\", "C:"],
    ["relative", "relative"],
    ["/", ""],
  ])("%s → %s", (path, label) => {
    expect(folderLabel(path)).toBe(label);
  });
});
