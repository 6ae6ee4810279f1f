// What opens at start, and the pinned entries.
import type { Translator } from "../i18n/useTranslate";
import { appStore } from "../store/appStore";
import type { Settings } from "../types";
import { Heading, Hint, Row } from "./controls";
import { pinnedName, startupChoice, startupPatch } from "./settingsRules";

export function StartupSection({
  t,
  s,
  update,
}: {
  t: Translator;
  s: Settings;
  update(patch: Partial<Settings>): void;
}) {
  const servers = appStore((st) => st.servers);
  return (
    <>
      <Heading>{t("settings.startupMode")}</Heading>
      <Row label={t("settings.startupMode")}>
        <select value={startupChoice(s)} onChange={(e) => update(startupPatch(e.target.value))}>
          <option value="restore">{t("settings.startupRestore")}</option>
          <option value="pinned">{t("settings.startupPinned")}</option>
          <option value="none">{t("settings.startupNone")}</option>
        </select>
      </Row>
      <Hint>{t("settings.startupHint")}</Hint>
      <Heading>{t("settings.pinnedList")}</Heading>
      {s.pinnedServers.length === 0 ? (
        <Hint>{t("settings.noPinned")}</Hint>
      ) : (
        s.pinnedServers.map((id) => (
          <div className="pinned-item" key={id}>
            <span className="pinned-name">{pinnedName(id, servers)}</span>
            <button
              type="button"
              className="icon"
              title={t("tab.unpin")}
              onClick={() => appStore.getState().togglePin(id)}
            >
              ✕
            </button>
          </div>
        ))
      )}
    </>
  );
}
