// Shown while files are dragged over the window: where a dropped image will go.
import { useTranslate } from "../i18n/useTranslate";
import { ImageIcon, LocalShellIcon, ServerIcon } from "../icons";
import type { Pane } from "../store/layout";

export function DropOverlay({ pane }: { pane: Pane | undefined }) {
  const t = useTranslate();
  const local = pane?.kind === "local";
  return (
    <div className="file-drop-overlay">
      <div className="file-drop-card">
        <div className="file-drop-ring">
          <span className="icon">
            <ImageIcon size={30} />
          </span>
        </div>
        <div className="file-drop-title">{t("drop.title")}</div>
        <div className="file-drop-sub">{t("drop.hint")}</div>
        {pane && (
          <div className="file-drop-target">
            {local ? <LocalShellIcon /> : <ServerIcon />}
            {t("drop.target", { target: local ? t("paste.local") : pane.title || pane.host || "server" })}
          </div>
        )}
      </div>
    </div>
  );
}
