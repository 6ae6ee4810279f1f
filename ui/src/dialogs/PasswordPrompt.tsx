// Asks for the password of an SSH entry that has none stored, just before its tab opens. The typed password
// travels with the new pane; when the user asks for it, it is stored first. Always mounted: the save choice
// lasts for the run, while each opening starts with an empty field. Openings wait in the store's queue and come
// one after another.
import { useRef, useState } from "react";
import { api } from "../bridge/api";
import { useTranslate } from "../i18n/useTranslate";
import { appStore } from "../store/appStore";
import { isQuickConnectId } from "../store/entries";
import { secretStored } from "../store/secretPresence";
import type { Server } from "../types";
import { Modal, openingKey } from "./modal";

export function PasswordPrompt() {
  const entry = appStore((s) => s.passwordPrompt);
  const [saveChoice, setSaveChoice] = useState(false);
  if (!entry) return null;
  return (
    <Modal className="modal-backdrop" onDismiss={() => appStore.getState().closePasswordPrompt()}>
      <PromptCard key={openingKey(entry)} entry={entry} saveChoice={saveChoice} onSaveChoice={setSaveChoice} />
    </Modal>
  );
}

function PromptCard({
  entry,
  saveChoice,
  onSaveChoice,
}: {
  entry: Server;
  saveChoice: boolean;
  onSaveChoice(v: boolean): void;
}) {
  const t = useTranslate();
  const [password, setPassword] = useState("");
  const submitting = useRef(false);
  // A quick-connect id repeats across runs, so a password stored under it would later go to another account.
  const canSave = !isQuickConnectId(entry.id);

  const cancel = () => appStore.getState().closePasswordPrompt();

  const submit = async () => {
    if (!password || submitting.current) return;
    submitting.current = true;
    if (canSave && saveChoice) {
      await api.setSecret(entry.id, password).then(
        () => secretStored(entry.id),
        () => {},
      );
    }
    // Cancelled while the password was being stored: no tab.
    const store = appStore.getState();
    if (store.passwordPrompt !== entry) return;
    store.openSshTab(entry, password);
    store.closePasswordPrompt();
  };

  return (
    <div className="modal pw-modal">
      <h2>{entry.name || entry.host}</h2>
      <div className="pw-sub">
        {entry.user}@{entry.host}:{entry.port}
      </div>
      <label className="field wide">
        <span>{t("server.password")}</span>
        <input
          type="password"
          autoFocus
          autoComplete="off"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void submit();
            } else if (e.key === "Escape") {
              e.preventDefault();
              cancel();
            }
          }}
        />
      </label>
      {canSave && (
        <label className="checkbox pw-save">
          <input type="checkbox" checked={saveChoice} onChange={(e) => onSaveChoice(e.target.checked)} />
          {t("password.save")}
        </label>
      )}
      <div className="actions">
        <button type="button" className="btn" onClick={cancel}>
          {t("common.cancel")}
        </button>
        <button type="button" className="btn primary" disabled={!password} onClick={() => void submit()}>
          {t("sidebar.connect")}
        </button>
      </div>
    </div>
  );
}
