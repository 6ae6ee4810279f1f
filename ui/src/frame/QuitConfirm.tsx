// Asked when the window is closed while sessions are connected.
import { Modal } from "../dialogs/modal";
import { useTranslate } from "../i18n/useTranslate";
import { ExitIcon } from "../icons";

export function QuitConfirm({ count, onCancel, onQuit }: { count: number; onCancel(): void; onQuit(): void }) {
  const t = useTranslate();
  return (
    <Modal className="confirm-overlay" onDismiss={onCancel}>
      <div className="confirm-card">
        <div className="confirm-icon">
          <ExitIcon size={22} />
        </div>
        <div className="confirm-msg">{t("app.confirmQuit", { n: count })}</div>
        <div className="actions">
          <button type="button" className="btn" onClick={onCancel}>
            {t("common.cancel")}
          </button>
          <button type="button" className="btn danger" onClick={onQuit}>
            {t("app.quit")}
          </button>
        </div>
      </div>
    </Modal>
  );
}
