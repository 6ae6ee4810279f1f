// Ten workspace actions bound to key combinations, with the user's overrides from the settings. The global key
// listener and the terminal's key handler both resolve keys here; each reads the settings at the moment of the key.
import { appStore } from "../store/appStore";
import { LOCAL_SHELL_TITLE } from "../store/localShell";

export type ActionName =
  | "toggleSidebar"
  | "togglePalette"
  | "openSettings"
  | "newLocal"
  | "closeTab"
  | "nextTab"
  | "prevTab"
  | "splitRight"
  | "splitDown"
  | "gotoWaiting";

/** In table order, which decides ties. */
export const DEFAULT_KEYBINDS: readonly (readonly [ActionName, string])[] = [
  ["toggleSidebar", "ctrl+b"],
  ["togglePalette", "ctrl+k"],
  ["openSettings", "ctrl+,"],
  ["newLocal", "ctrl+t"],
  ["closeTab", "ctrl+w"],
  ["nextTab", "ctrl+tab"],
  ["prevTab", "ctrl+shift+tab"],
  ["splitRight", "ctrl+shift+\\"],
  ["splitDown", "ctrl+shift+d"],
  ["gotoWaiting", "ctrl+shift+a"],
];

/** Left to the shell inside a terminal unless the user bound them explicitly. */
export const TERMINAL_RESERVED: readonly string[] = ["ctrl+b", "ctrl+k", "ctrl+w", "ctrl+t"];

/** Fixed ways to reach the reserved actions from inside a terminal. */
export const TERMINAL_ALIASES: Readonly<Record<string, ActionName>> = {
  "ctrl+shift+b": "toggleSidebar",
  "ctrl+shift+k": "togglePalette",
  "ctrl+shift+t": "newLocal",
  "ctrl+shift+w": "closeTab",
};

export const SHORTCUT_ROWS: readonly { action: ActionName; labelKey: string }[] = [
  { action: "togglePalette", labelKey: "sc.palette" },
  { action: "openSettings", labelKey: "sc.settings" },
  { action: "newLocal", labelKey: "sc.newLocal" },
  { action: "closeTab", labelKey: "sc.closeTab" },
  { action: "nextTab", labelKey: "sc.nextTab" },
  { action: "prevTab", labelKey: "sc.prevTab" },
  { action: "toggleSidebar", labelKey: "sc.sidebar" },
  { action: "splitRight", labelKey: "sc.splitRight" },
  { action: "splitDown", labelKey: "sc.splitDown" },
  { action: "gotoWaiting", labelKey: "sc.gotoWaiting" },
];

export const FONT_CHOICES: readonly string[] = [
  "JetBrains Mono",
  "Fira Code",
  "Cascadia Code",
  "Cascadia Mono",
  "Consolas",
  "Menlo",
  "monospace",
];

/** The fields of a key event that the bindings look at. */
export type KeyLike = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

const MODIFIER_KEYS = new Set(["control", "shift", "alt", "meta"]);

export function comboOf(e: KeyLike): string | null {
  let key = e.key.toLowerCase();
  if (MODIFIER_KEYS.has(key)) return null;
  if (key === " ") key = "space";
  else if (key === "|") key = "\\"; // Shift+backslash arrives as "|" on common layouts
  const parts: string[] = [];
  if (e.ctrlKey || e.metaKey) parts.push("ctrl");
  if (e.altKey) parts.push("alt");
  if (e.shiftKey) parts.push("shift");
  parts.push(key);
  return parts.join("+");
}

const LABELS: Record<string, string> = {
  ctrl: "Ctrl",
  alt: "Alt",
  shift: "Shift",
  pagedown: "PgDn",
  pageup: "PgUp",
  tab: "Tab",
  space: "Space",
};

export function comboLabel(combo: string): string {
  return combo
    .split("+")
    .map((part) => LABELS[part] ?? ([...part].length === 1 ? part.toUpperCase() : part))
    .join("+");
}

function customBindings(): Record<string, string> {
  return appStore.getState().settings?.keybinds ?? {};
}

export function actionFor(e: KeyLike): ActionName | null {
  const combo = comboOf(e);
  if (combo === null) return null;
  const custom = customBindings();
  // A custom binding that equals another action's default takes the combination over.
  for (const [action] of DEFAULT_KEYBINDS) if (custom[action] && custom[action] === combo) return action;
  for (const [action, def] of DEFAULT_KEYBINDS) if (!custom[action] && def === combo) return action;
  if ((e.ctrlKey || e.metaKey) && !e.altKey) {
    const key = e.key.toLowerCase();
    if (key === "pagedown") return "nextTab";
    if (key === "pageup") return "prevTab";
  }
  return null;
}

export function terminalAction(e: KeyLike): ActionName | null {
  const combo = comboOf(e);
  if (combo === null) return null;
  const alias = TERMINAL_ALIASES[combo];
  if (alias) return alias;
  const action = actionFor(e);
  if (action === null) return null;
  if (TERMINAL_RESERVED.includes(combo) && customBindings()[action] !== combo) return null;
  return action;
}

export function tabDigit(e: KeyLike): number | null {
  if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey) return null;
  const physical = /^Digit([1-9])$/.exec(e.code ?? "");
  if (physical) return Number(physical[1]);
  return /^[1-9]$/.test(e.key) ? Number(e.key) : null;
}

export function runAction(action: string): void {
  const s = appStore.getState();
  switch (action) {
    case "toggleSidebar":
      return s.toggleSidebar();
    case "togglePalette":
      return s.togglePalette();
    case "openSettings":
      return s.toggleSettings(true);
    case "newLocal":
      s.openLocalTab(LOCAL_SHELL_TITLE);
      return;
    case "closeTab":
      return s.closeActivePane();
    case "nextTab":
      return s.nextTab();
    case "prevTab":
      return s.prevTab();
    case "splitRight":
      return s.splitActive("row");
    case "splitDown":
      return s.splitActive("col");
    case "gotoWaiting":
      return s.gotoWaitingPane();
  }
}
