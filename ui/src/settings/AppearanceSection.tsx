// Language, theme and the terminal font.
import type { Translator } from "../i18n/useTranslate";
import { LANGUAGES } from "../i18n/translate";
import { FONT_CHOICES } from "../keys/keybindings";
import { appStore } from "../store/appStore";
import { themeGradient } from "../theme/theme";
import { THEMES } from "../theme/themes";
import type { Settings } from "../types";
import { Heading, RangeRow, SelectRow } from "./controls";

export function AppearanceSection({
  t,
  s,
  update,
}: {
  t: Translator;
  s: Settings;
  update(patch: Partial<Settings>): void;
}) {
  const locale = appStore((st) => st.locale);
  const themeId = appStore((st) => st.themeId);
  // A stored line height that was not a finite number arrives as null; the native side reads null as 1.
  const lineHeight = s.lineHeight ?? 1;
  return (
    <>
      <Heading>{t("settings.language")}</Heading>
      <SelectRow
        label={t("settings.language")}
        value={locale}
        choices={LANGUAGES.map((l) => ({ value: l.id, label: l.name }))}
        onChange={(v) => appStore.getState().setLocale(v)}
      />
      <Heading>{t("settings.theme")}</Heading>
      <div className="theme-grid">
        {THEMES.map((theme) => (
          <button
            key={theme.id}
            type="button"
            className={"theme-card" + (theme.id === themeId ? " active" : "")}
            onClick={() => appStore.getState().setTheme(theme.id)}
          >
            <span className="theme-preview" style={{ background: themeGradient(theme.swatch) }} />
            <span className="theme-name">{theme.name}</span>
          </button>
        ))}
      </div>
      <Heading>{t("settings.font")}</Heading>
      <SelectRow
        label={t("settings.family")}
        value={s.font}
        choices={FONT_CHOICES.map((f) => ({ value: f, label: f }))}
        onChange={(v) => update({ font: v })}
      />
      <RangeRow
        label={`${t("settings.size")} \u2014 ${s.fontSize}px`}
        min={8}
        max={30}
        step={1}
        value={s.fontSize}
        onChange={(v) => update({ fontSize: v })}
      />
      <RangeRow
        label={`${t("settings.lineHeight")} \u2014 ${lineHeight.toFixed(2)}`}
        min={1}
        max={2}
        step={0.05}
        value={lineHeight}
        onChange={(v) => update({ lineHeight: v })}
      />
      <RangeRow
        label={`${t("settings.termPadBottom")} \u2014 ${s.termPadBottom}px`}
        min={0}
        max={30}
        step={1}
        value={s.termPadBottom}
        onChange={(v) => update({ termPadBottom: v })}
      />
    </>
  );
}
