// The product, the manual and the configuration file.
import type { Translator } from "../i18n/useTranslate";
import { opener } from "../platform/shell";
import { appStore } from "../store/appStore";
import { Heading, Hint } from "./controls";
import { ERROR_TOAST_MS, folderOf } from "./settingsRules";

const MANUAL = [
  "servers",
  "local",
  "quick",
  "folders",
  "tabs",
  "sftp",
  "agent",
  "paste",
  "palette",
  "jumpAgent",
  "webhook",
  "snippet",
  "forward",
  "edit",
  "transcript",
  "termKeys",
] as const;

export function AboutSection({ t, configPath }: { t: Translator; configPath: string }) {
  const open = (path: string) =>
    opener.openPath(path).catch((e) => appStore.getState().showToast(String(e), ERROR_TOAST_MS));
  return (
    <>
      <h2 className="about-title">
        Korvalin <span className="about-kr">코르발린</span>
      </h2>
      <p className="about-text">{t("settings.aboutText")}</p>
      <Heading>{t("manual.title")}</Heading>
      <ol className="manual-list">
        {MANUAL.map((m) => (
          <li key={m}>
            <b>{t(`manual.${m}T`)}</b>
            {" \u2014 "}
            {t(`manual.${m}B`)}
          </li>
        ))}
      </ol>
      <Heading>{t("settings.configFile")}</Heading>
      <code className="config-path" title={configPath}>
        {configPath || "…"}
      </code>
      <div className="config-actions">
        <button type="button" className="btn" disabled={!configPath} onClick={() => void open(configPath)}>
          {t("settings.configOpen")}
        </button>
        <button type="button" className="btn" disabled={!configPath} onClick={() => void open(folderOf(configPath))}>
          {t("settings.configReveal")}
        </button>
      </div>
      <Hint>{t("settings.configHint")}</Hint>
    </>
  );
}
