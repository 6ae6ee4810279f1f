// Language, theme and the terminal font.
import type { Translator } from "../i18n/useTranslate";
import { LANGUAGES } from "../i18n/translate";
import { FONT_CHOICES } from "../keys/keybindings";
import { appStore } from "../store/appStore";
import { THEMES } from "../theme/themes";
import type { Settings } from "../types";
import { Heading, Row } from "./controls";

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
      <Row label={t("settings.language")}>
        <select value={locale} onChange={(e) => appStore.getState().setLocale(e.target.value)}>
          {LANGUAGES.map((l) => (
            <option key={l.id} value={l.id}>
              {l.name}
            </option>
          ))}
        </select>
      </Row>
      <Heading>{t("settings.theme")}</Heading>
      <div className="theme-grid">
        {THEMES.map((theme) => (
          <button
            key={theme.id}
            type="button"
            className={"theme-card" + (theme.id === themeId ? " active" : "")}
            onClick={() => appStore.getState().setTheme(theme.id)}
          >
            <span
              className="theme-preview"
              style={{ background: `linear-gradient(135deg, ${theme.swatch[0]}, ${theme.swatch[1]})` }}
            />
            <span className="theme-name">{theme.name}</span>
          </button>
        ))}
      </div>
      <Heading>{t("settings.font")}</Heading>
      <Row label={t("settings.family")}>
        <select value={s.font} onChange={(e) => update({ font: e.target.value })}>
          {FONT_CHOICES.map((f) => (
            <option key={f} value={f}>
              {f}
            </option>
          ))}
        </select>
      </Row>
      <Row label={`${t("settings.size")} \u2014 ${s.fontSize}px`}>
        <input
          type="range"
          min={8}
          max={30}
          step={1}
          value={s.fontSize}
          onChange={(e) => update({ fontSize: Number(e.target.value) })}
        />
      </Row>
      <Row label={`${t("settings.lineHeight")} \u2014 ${lineHeight.toFixed(2)}`}>
        <input
          type="range"
          min={1}
          max={2}
          step={0.05}
          value={lineHeight}
          onChange={(e) => update({ lineHeight: Number(e.target.value) })}
        />
      </Row>
      <Row label={`${t("settings.termPadBottom")} \u2014 ${s.termPadBottom}px`}>
        <input
          type="range"
          min={0}
          max={30}
          step={1}
          value={s.termPadBottom}
          onChange={(e) => update({ termPadBottom: Number(e.target.value) })}
        />
      </Row>
    </>
  );
}
