// What opens at start, and the pinned entries.
import type { Translator } from "../i18n/useTranslate";
import { appStore } from "../store/appStore";
import type { Settings } from "../types";
import { Heading, Hint, SelectRow } from "./controls";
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
      <SelectRow
        label={t("settings.startupMode")}
        value={startupChoice(s)}
        choices={[
          { value: "restore", label: t("settings.startupRestore") },
          { value: "pinned", label: t("settings.startupPinned") },
          { value: "none", label: t("settings.startupNone") },
        ]}
        onChange={(v) => update(startupPatch(v))}
      />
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
