// Cursor, agent detection, notifications with the webhook, behaviour (with the file-manager entry) and pasted
// images.
import { api } from "../bridge/api";
import { confirmDialog } from "../dialogs/confirmDialog";
import type { Translator } from "../i18n/useTranslate";
import { dialog } from "../platform/shell";
import { appStore } from "../store/appStore";
import { DEFAULT_SHELL_CHOICES } from "../store/localShell";
import type { Settings } from "../types";
import { Check, Heading, Hint, RangeRow, Row, SelectRow } from "./controls";
import { clearPasteTarget, ERROR_TOAST_MS, WEBHOOK_TEST_TEXT } from "./settingsRules";

const WEBHOOK_PLACEHOLDER = "https://discord.com/api/webhooks/…/…";

export interface TerminalSectionProps {
  t: Translator;
  s: Settings;
  update(patch: Partial<Settings>): void;
  contextMenu: boolean;
  onContextMenu(installed: boolean): void;
}

const showError = (e: unknown) => appStore.getState().showToast(String(e), ERROR_TOAST_MS);

export function TerminalSection({ t, s, update, contextMenu, onContextMenu }: TerminalSectionProps) {
  const testWebhook = async () => {
    const url = s.webhookUrl.trim();
    if (!url) return;
    try {
      await api.sendWebhook(url, WEBHOOK_TEST_TEXT);
      appStore.getState().showToast(t("settings.webhookSent"));
    } catch (e) {
      showError(e);
    }
  };

  const setContextMenu = async (enabled: boolean) => {
    try {
      await api.setContextMenu(enabled);
      onContextMenu(enabled);
    } catch (e) {
      await dialog.message(String(e), { kind: "error", buttons: "Ok" }).catch(() => {});
    }
  };

  const clearPastes = async () => {
    const { tabs, activeTabId } = appStore.getState();
    const target = clearPasteTarget(tabs, activeTabId);
    if (!(await confirmDialog(t("paste.clearConfirm", { target: target.label ?? t("paste.local") })))) return;
    try {
      const n = await api.clearPasteImages(target.serverId);
      appStore.getState().showToast(t("paste.cleared", { n }));
    } catch (e) {
      showError(e);
    }
  };

  return (
    <>
      <Heading>{t("settings.cursor")}</Heading>
      <SelectRow
        label={t("settings.cursorStyle")}
        value={s.cursorStyle}
        choices={[
          { value: "bar", label: t("settings.cursorBar") },
          { value: "block", label: t("settings.cursorBlock") },
          { value: "underline", label: t("settings.cursorUnderline") },
        ]}
        onChange={(v) => update({ cursorStyle: v })}
      />
      <Check label={t("settings.cursorBlink")} checked={s.cursorBlink} onChange={(v) => update({ cursorBlink: v })} />

      <Heading>{t("settings.ai")}</Heading>
      <Check label={t("settings.agentDetect")} checked={s.agentDetect} onChange={(v) => update({ agentDetect: v })} />
      <Check label={t("settings.remoteUsage")} checked={s.remoteUsage} onChange={(v) => update({ remoteUsage: v })} />
      <Hint>{t("settings.remoteUsageHint")}</Hint>

      <Heading>{t("settings.notifications")}</Heading>
      <Check
        label={t("settings.notifyEnabled")}
        checked={s.notifyEnabled}
        disabled={!s.agentDetect}
        onChange={(v) => update({ notifyEnabled: v })}
      />
      <Check
        label={t("settings.notifyAgentsOnly")}
        checked={s.notifyAgentsOnly}
        disabled={!s.notifyEnabled}
        onChange={(v) => update({ notifyAgentsOnly: v })}
      />
      <Row label={t("settings.webhook")}>
        <div className="webhook-row">
          <input
            type="text"
            className="webhook-input"
            value={s.webhookUrl}
            placeholder={WEBHOOK_PLACEHOLDER}
            onChange={(e) => update({ webhookUrl: e.target.value })}
          />
          <button type="button" className="btn" disabled={!s.webhookUrl.trim()} onClick={() => void testWebhook()}>
            {t("settings.webhookTest")}
          </button>
        </div>
      </Row>
      <Hint>{t("settings.webhookHint")}</Hint>

      <Heading>{t("settings.behavior")}</Heading>
      <SelectRow
        label={t("settings.rightClick")}
        value={s.rightClick}
        choices={[
          { value: "menu", label: t("settings.rcMenu") },
          { value: "paste", label: t("settings.rcPaste") },
          { value: "smart", label: t("settings.rcSmart") },
        ]}
        onChange={(v) => update({ rightClick: v })}
      />
      <SelectRow
        label={t("settings.defaultShell")}
        value={s.defaultShell}
        choices={DEFAULT_SHELL_CHOICES.map((c) => ({ value: c.value, label: c.label ?? t("settings.shellAuto") }))}
        onChange={(v) => update({ defaultShell: v })}
      />
      <Check
        label={t("settings.copyOnSelect")}
        checked={s.copyOnSelect}
        onChange={(v) => update({ copyOnSelect: v })}
      />
      <Check
        label={t("settings.autoReconnect")}
        checked={s.autoReconnect}
        onChange={(v) => update({ autoReconnect: v })}
      />
      <Check label={t("settings.visualBell")} checked={s.visualBell} onChange={(v) => update({ visualBell: v })} />
      <Check label={t("settings.contextMenu")} checked={contextMenu} onChange={(v) => void setContextMenu(v)} />

      <Heading>{t("paste.section")}</Heading>
      <Check label={t("paste.setting")} checked={s.pasteUpload} onChange={(v) => update({ pasteUpload: v })} />
      <Hint>{t("paste.settingHint")}</Hint>
      <button type="button" className="btn danger-outline paste-clear" onClick={() => void clearPastes()}>
        {t("paste.clearBtn")}
      </button>
      <RangeRow
        label={`${t("settings.scrollback")} \u2014 ${s.scrollback.toLocaleString()} ${t("settings.lines")}`}
        min={1000}
        max={500000}
        step={1000}
        value={s.scrollback}
        onChange={(v) => update({ scrollback: v })}
      />
    </>
  );
}
