import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../test/fakeShell";

type Keys = typeof import("./keybindings");
type Store = (typeof import("../store/appStore"))["appStore"];
let keys: Keys;
let store: Store;
let shell: FakeShell;

beforeEach(async () => {
  vi.useFakeTimers(); // bindings are settings: their delayed save must not outlive the test
  vi.resetModules();
  localStorage.clear();
  shell = installFakeShell();
  keys = await import("./keybindings");
  store = (await import("../store/appStore")).appStore;
});
afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
});

type Ev = { key: string; code?: string; ctrl?: boolean; meta?: boolean; alt?: boolean; shift?: boolean };
const ev = (e: Ev) => ({
  key: e.key,
  code: e.code ?? "",
  ctrlKey: !!e.ctrl,
  metaKey: !!e.meta,
  altKey: !!e.alt,
  shiftKey: !!e.shift,
});
const bind = (keybinds: Record<string, string>) => store.getState().updateSettings({ keybinds });

describe("combinations", () => {
  it.each<[Ev, string | null]>([
    [{ key: "D", ctrl: true, shift: true }, "ctrl+shift+d"],
    [{ key: "|", ctrl: true, shift: true }, "ctrl+shift+\\"],
    [{ key: " ", ctrl: true }, "ctrl+space"],
    [{ key: "k", meta: true }, "ctrl+k"],
    [{ key: "j", ctrl: true, alt: true }, "ctrl+alt+j"],
    [{ key: "Tab", ctrl: true, shift: true }, "ctrl+shift+tab"],
    [{ key: "Shift", shift: true }, null],
    [{ key: "Control", ctrl: true }, null],
    [{ key: "Meta", meta: true }, null],
    [{ key: "Alt", alt: true }, null],
  ])("%j is %s", (e, combo) => {
    expect(keys.comboOf(ev(e))).toBe(combo);
  });

  it.each([
    ["ctrl+shift+\\", "Ctrl+Shift+\\"],
    ["ctrl+pagedown", "Ctrl+PgDn"],
    ["ctrl+alt+space", "Ctrl+Alt+Space"],
    ["ctrl+shift+tab", "Ctrl+Shift+Tab"],
    ["ctrl+,", "Ctrl+,"],
    ["ctrl+arrowup", "Ctrl+arrowup"],
  ])("%s is shown as %s", (combo, label) => {
    expect(keys.comboLabel(combo)).toBe(label);
  });
});

// key event, custom bindings, action outside a terminal, action inside a terminal
const CASES: [string, Ev, Record<string, string>, string | null, string | null][] = [
  ["Ctrl+Shift+D splits down", { key: "D", ctrl: true, shift: true }, {}, "splitDown", "splitDown"],
  ["Ctrl+Shift+| splits right", { key: "|", ctrl: true, shift: true }, {}, "splitRight", "splitRight"],
  ["Ctrl+PageDown", { key: "PageDown", ctrl: true }, {}, "nextTab", "nextTab"],
  ["Ctrl+Shift+PageDown", { key: "PageDown", ctrl: true, shift: true }, {}, "nextTab", "nextTab"],
  ["Ctrl+PageUp", { key: "PageUp", ctrl: true }, {}, "prevTab", "prevTab"],
  ["Ctrl+Alt+PageDown", { key: "PageDown", ctrl: true, alt: true }, {}, null, null],
  ["Ctrl+W", { key: "w", ctrl: true }, {}, "closeTab", null],
  ["Ctrl+Shift+W", { key: "W", ctrl: true, shift: true }, {}, null, "closeTab"],
  ["Ctrl+B, K and T stay with the shell", { key: "b", ctrl: true }, {}, "toggleSidebar", null],
  ["Ctrl+K", { key: "k", ctrl: true }, {}, "togglePalette", null],
  ["Meta+K acts as Ctrl+K", { key: "k", meta: true }, {}, "togglePalette", null],
  ["Ctrl+T", { key: "t", ctrl: true }, {}, "newLocal", null],
  ["Ctrl+Shift+T", { key: "T", ctrl: true, shift: true }, {}, null, "newLocal"],
  ["Ctrl+, opens settings", { key: ",", ctrl: true }, {}, "openSettings", "openSettings"],
  ["Ctrl+Tab", { key: "Tab", ctrl: true }, {}, "nextTab", "nextTab"],
  ["Ctrl+Shift+A", { key: "A", ctrl: true, shift: true }, {}, "gotoWaiting", "gotoWaiting"],
  [
    "explicit Ctrl+W binding reaches the app in a terminal",
    { key: "w", ctrl: true },
    { closeTab: "ctrl+w" },
    "closeTab",
    "closeTab",
  ],
  [
    "a rebound action no longer answers its default",
    { key: "D", ctrl: true, shift: true },
    { splitDown: "ctrl+alt+j" },
    null,
    null,
  ],
  ["the new binding works", { key: "j", ctrl: true, alt: true }, { splitDown: "ctrl+alt+j" }, "splitDown", "splitDown"],
  [
    "a custom binding takes another default over",
    { key: "b", ctrl: true },
    { gotoWaiting: "ctrl+b" },
    "gotoWaiting",
    "gotoWaiting",
  ],
  [
    "the alias still toggles the sidebar",
    { key: "B", ctrl: true, shift: true },
    { gotoWaiting: "ctrl+b" },
    null,
    "toggleSidebar",
  ],
  [
    "an alias wins over a custom binding",
    { key: "K", ctrl: true, shift: true },
    { splitDown: "ctrl+shift+k" },
    "splitDown",
    "togglePalette",
  ],
  [
    "an empty custom value means the default",
    { key: "D", ctrl: true, shift: true },
    { splitDown: "" },
    "splitDown",
    "splitDown",
  ],
  ["unknown action names are ignored", { key: "x", ctrl: true }, { frobnicate: "ctrl+x" }, null, null],
  ["plain keys do nothing", { key: "a" }, {}, null, null],
  ["Shift alone", { key: "Shift", shift: true }, {}, null, null],
];

describe("actions", () => {
  it.each(CASES)("%s", (_name, e, custom, outside, inside) => {
    bind(custom);
    expect(keys.actionFor(ev(e))).toBe(outside);
    expect(keys.terminalAction(ev(e))).toBe(inside);
  });

  it("works before any settings are loaded", () => {
    expect(store.getState().settings).toBeNull();
    expect(keys.actionFor(ev({ key: "k", ctrl: true }))).toBe("togglePalette");
  });
});

describe("tab digits", () => {
  it.each<[Ev, number | null]>([
    [{ key: "1", code: "Digit1", ctrl: true }, 1],
    [{ key: "9", code: "Digit9", meta: true }, 9],
    [{ key: "&", code: "Digit1", ctrl: true }, 1], // the physical key decides on any layout
    [{ key: "3", code: "Numpad3", ctrl: true }, 3],
    [{ key: "0", code: "Digit0", ctrl: true }, null],
    [{ key: "!", code: "Digit1", ctrl: true, shift: true }, null],
    [{ key: "1", code: "Digit1", ctrl: true, alt: true }, null],
    [{ key: "1", code: "Digit1" }, null],
  ])("%j gives %s", (e, digit) => {
    expect(keys.tabDigit(ev(e))).toBe(digit);
  });
});

describe("running actions", () => {
  it("carries the actions out on the store", () => {
    const s = () => store.getState();
    keys.runAction("newLocal");
    expect(s().tabs.map((t) => t.title)).toEqual(["Shell"]);
    keys.runAction("splitRight");
    keys.runAction("splitDown");
    expect(s().tabs[0].layout).toMatchObject({ dir: "row", b: { dir: "col" } });
    keys.runAction("closeTab");
    expect(s().tabs[0].layout).toMatchObject({ dir: "row", b: { type: "pane" } });
    keys.runAction("togglePalette");
    keys.runAction("openSettings");
    keys.runAction("openSettings");
    keys.runAction("toggleSidebar");
    keys.runAction("noSuchAction");
    expect(s()).toMatchObject({ paletteOpen: true, settingsOpen: true, sidebarMode: "rail" });
  });

  it("lists every action once in the settings order", () => {
    expect(keys.SHORTCUT_ROWS.map((r) => r.action).sort()).toEqual(keys.DEFAULT_KEYBINDS.map(([a]) => a).sort());
  });
});
