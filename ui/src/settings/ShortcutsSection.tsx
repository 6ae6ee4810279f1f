// The ten rebindable actions with their combinations in effect, and the fixed combinations. The capture of a new
// combination itself runs in the window (it must see every key before anything else does).
import type { Translator } from "../i18n/useTranslate";
import { comboLabel, DEFAULT_KEYBINDS, SHORTCUT_ROWS, type ActionName } from "../keys/keybindings";
import type { Settings } from "../types";
import { Heading, Hint } from "./controls";

const FIXED: readonly [string, string][] = [
  ["sc.gotoTab", "Ctrl+1…9"],
  ["sc.find", "Ctrl+F"],
  ["sc.copyPaste", "Ctrl+Shift+C / V"],
  ["sc.zoom", "Ctrl+= / - / 0"],
  ["sc.termAliases", "Ctrl+Shift+B / K / T / W"],
];

const DEFAULTS = new Map<string, string>(DEFAULT_KEYBINDS);

export interface ShortcutsSectionProps {
  t: Translator;
  s: Settings;
  update(patch: Partial<Settings>): void;
  capture: ActionName | null;
  onCapture(action: ActionName | null): void;
}

export function ShortcutsSection({ t, s, update, capture, onCapture }: ShortcutsSectionProps) {
  const reset = (action: ActionName) => {
    const keybinds = { ...s.keybinds };
    delete keybinds[action];
    update({ keybinds });
  };
  return (
    <>
      <Heading>{t("settings.shortcuts")}</Heading>
      <Hint>{t("settings.scHint")}</Hint>
      {SHORTCUT_ROWS.map(({ action, labelKey }) => {
        const custom = Object.hasOwn(s.keybinds, action) ? s.keybinds[action] : undefined;
        const listening = capture === action;
        return (
          <div className="sc-row" key={action}>
            <span className="sc-label">{t(labelKey)}</span>
            <span className={"keycap" + (custom ? " custom" : "") + (listening ? " listening" : "")}>
              {listening ? t("settings.scPress") : comboLabel(custom || DEFAULTS.get(action)!)}
            </span>
            <button type="button" className="btn" onClick={() => onCapture(listening ? null : action)}>
              {listening ? t("common.cancel") : t("settings.scChange")}
            </button>
            {custom && !listening && (
              <button type="button" className="btn" onClick={() => reset(action)}>
                {t("settings.scReset")}
              </button>
            )}
          </div>
        );
      })}
      <Heading>{t("settings.scFixed")}</Heading>
      {FIXED.map(([key, combo]) => (
        <div className="sc-row" key={key}>
          <span className="sc-label">{t(key)}</span>
          <span className="keycap">{combo}</span>
        </div>
      ))}
    </>
  );
}
