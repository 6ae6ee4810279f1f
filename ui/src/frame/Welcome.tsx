// Shown while no tab is open.
import { useTranslate } from "../i18n/useTranslate";
import { Logo } from "./Logo";

const HINTS: readonly [string, string][] = [
  ["N", "sidebar.actionNew"],
  ["S", "sidebar.actionShell"],
  ["^K", "sc.palette"],
  ["^,", "sc.settings"],
];

export function Welcome() {
  const t = useTranslate();
  return (
    <div className="welcome">
      <div className="welcome-brand">
        <Logo size={48} />
        <span className="welcome-word">KORVALIN</span>
        <span className="welcome-caret">█</span>
      </div>
      <p>{t("welcome.subtitle")}</p>
      <div className="welcome-hints">
        {HINTS.map(([key, text]) => (
          <span className="kc" key={key}>
            <b>{key}</b> {t(text)}
          </span>
        ))}
      </div>
    </div>
  );
}
