import { beforeEach, describe, expect, it } from "vitest";
import { appStore } from "../store/appStore";
import { fallbackSettings } from "../store/settings";
import * as kf from "./keyFilter";
import type { TerminalKeyEvent } from "./keyFilter";

const setKeybinds = (keybinds: Record<string, string>) =>
  appStore.setState({ settings: { ...fallbackSettings("midnight"), keybinds } });

beforeEach(() => setKeybinds({}));

function key(k: string, mods: Partial<TerminalKeyEvent> = {}): TerminalKeyEvent {
  return {
    type: "keydown",
    key: k,
    code: /^[0-9]$/.test(k) ? `Digit${k}` : "",
    keyCode: 0,
    isComposing: false,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  };
}
const ctrl = { ctrlKey: true };

describe("the terminal key filter", () => {
  it.each<[string, TerminalKeyEvent, unknown]>([
    ["plain letter", key("a"), { kind: "emulator" }],
    ["IME composition", key("k", { ...ctrl, isComposing: true }), { kind: "emulator" }],
    ["IME key code 229", key("Process", { ...ctrl, keyCode: 229 }), { kind: "emulator" }],
    ["key up", key("f", { ...ctrl, type: "keyup" }), { kind: "emulator" }],
    ["key press", key("f", { ...ctrl, type: "keypress" }), { kind: "emulator" }],
    ["Ctrl+3", key("3", ctrl), { kind: "gotoTab", n: 3 }],
    ["Meta counts as Ctrl", key("3", { metaKey: true }), { kind: "gotoTab", n: 3 }],
    ["Ctrl+Shift+1 is no tab digit", key("!", { ...ctrl, shiftKey: true, code: "Digit1" }), { kind: "emulator" }],
    ["Ctrl+Shift+D splits down", key("D", { ...ctrl, shiftKey: true }), { kind: "action", action: "splitDown" }],
    ["Ctrl+Shift+K alias", key("K", { ...ctrl, shiftKey: true }), { kind: "action", action: "togglePalette" }],
    ["Ctrl+B stays with the shell", key("b", ctrl), { kind: "emulator" }],
    ["Ctrl+K stays with the shell", key("k", ctrl), { kind: "emulator" }],
    ["Ctrl+W stays with the shell", key("w", ctrl), { kind: "emulator" }],
    ["Ctrl+T stays with the shell", key("t", ctrl), { kind: "emulator" }],
    ["Ctrl+Tab next tab", key("Tab", ctrl), { kind: "action", action: "nextTab" }],
    ["Ctrl+Shift+C copies", key("C", { ...ctrl, shiftKey: true }), { kind: "copy" }],
    ["Ctrl+Shift+V pastes", key("V", { ...ctrl, shiftKey: true }), { kind: "paste" }],
    ["Ctrl+C stays with the shell", key("c", ctrl), { kind: "emulator" }],
    ["Ctrl+V stays with the shell", key("v", ctrl), { kind: "emulator" }],
    ["Ctrl+F searches", key("f", ctrl), { kind: "search" }],
    ["Ctrl+Alt+Shift+F searches too", key("F", { ...ctrl, altKey: true, shiftKey: true }), { kind: "search" }],
    ["Ctrl+=", key("=", ctrl), { kind: "font", change: "up" }],
    ["Ctrl++", key("+", { ...ctrl, shiftKey: true }), { kind: "font", change: "up" }],
    ["Ctrl+-", key("-", ctrl), { kind: "font", change: "down" }],
    ["Ctrl+0", key("0", ctrl), { kind: "font", change: "reset" }],
    ["F without Ctrl", key("f"), { kind: "emulator" }],
  ])("%s", (_, e, decision) => {
    expect(kf.classifyTerminalKey(e)).toEqual(decision);
  });

  it("lets a reserved key go to the workspace when the user bound it explicitly", () => {
    setKeybinds({ closeTab: "ctrl+w" });
    expect(kf.classifyTerminalKey(key("w", ctrl))).toEqual({ kind: "action", action: "closeTab" });
    setKeybinds({ gotoWaiting: "ctrl+b" });
    expect(kf.classifyTerminalKey(key("b", ctrl))).toEqual({ kind: "action", action: "gotoWaiting" });
    // the alias still reaches the sidebar
    expect(kf.classifyTerminalKey(key("B", { ...ctrl, shiftKey: true }))).toEqual({
      kind: "action",
      action: "toggleSidebar",
    });
  });

  it.each([
    [undefined, "up", 15],
    [0, "down", 13],
    [29, "up", 30],
    [30, "up", 30],
    [9, "down", 8],
    [8, "down", 8],
    [22, "reset", 14],
  ] as const)("font size %s %s -> %s", (current, change, size) => {
    expect(kf.nextFontSize(current, change)).toBe(size);
  });
});
