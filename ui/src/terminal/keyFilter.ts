// What the terminal does with a key before the emulator sees it. Workspace keys win over the shell only where
// the bindings say so; everything else reaches the emulator untouched.
import { tabDigit, terminalAction, type ActionName } from "../keys/keybindings";

export type KeyDecision =
  | { kind: "emulator" }
  | { kind: "gotoTab"; n: number }
  | { kind: "action"; action: ActionName }
  | { kind: "copy" }
  | { kind: "paste" }
  | { kind: "search" }
  | { kind: "font"; change: "up" | "down" | "reset" };

export type TerminalKeyEvent = Pick<
  KeyboardEvent,
  "type" | "key" | "code" | "keyCode" | "isComposing" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey"
>;

const EMULATOR: KeyDecision = { kind: "emulator" };

export function classifyTerminalKey(e: TerminalKeyEvent): KeyDecision {
  // IME composition and key-up/key-press events belong to the emulator's own input handling.
  if (e.isComposing || e.keyCode === 229 || e.type !== "keydown") return EMULATOR;
  const n = tabDigit(e);
  if (n !== null) return { kind: "gotoTab", n };
  const action = terminalAction(e);
  if (action !== null) return { kind: "action", action };
  const ctrl = e.ctrlKey || e.metaKey;
  if (!ctrl) return EMULATOR;
  const key = e.key.toLowerCase();
  if (e.shiftKey && !e.altKey && key === "c") return { kind: "copy" };
  if (e.shiftKey && !e.altKey && key === "v") return { kind: "paste" };
  if (key === "f") return { kind: "search" };
  if (key === "=" || key === "+") return { kind: "font", change: "up" };
  if (key === "-") return { kind: "font", change: "down" };
  if (key === "0") return { kind: "font", change: "reset" };
  return EMULATOR;
}

export const FONT_SIZE_DEFAULT = 14;
export const FONT_SIZE_MIN = 8;
export const FONT_SIZE_MAX = 30;

/** The font size a font key asks for, from the current setting (absent or 0 counts as the default). */
export function nextFontSize(current: number | undefined, change: "up" | "down" | "reset"): number {
  if (change === "reset") return FONT_SIZE_DEFAULT;
  const base = current || FONT_SIZE_DEFAULT;
  return Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, base + (change === "up" ? 1 : -1)));
}
