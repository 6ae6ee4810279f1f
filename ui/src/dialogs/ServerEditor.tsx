// The dialog that creates or changes one saved entry (an SSH server or a local folder). It edits a copy of the
// entry and a secret typed beside it; a save hands both to the store, which stores the secret under the id the
// native side gave the entry. It is mounted only while an entry is being edited, so every opening starts fresh.
import { useState } from "react";
import { useTranslate } from "../i18n/useTranslate";
import { dialog } from "../platform/shell";
import { appStore } from "../store/appStore";
import { folderLabel } from "../store/layout";
import type { Forward, Server } from "../types";
import { FormField } from "./FormField";
import { Modal, openingKey } from "./modal";
import {
  entryForSave,
  headingKey,
  jumpOptions,
  missingFieldKey,
  NEW_FORWARD,
  parseForwardPort,
  parsePort,
  secretCaptionKey,
  secretToStore,
  withKnownJump,
} from "./serverEntry";
import { StartupField } from "./StartupField";

export const SAVE_FAILED_TOAST_MS = 6000;
export const LOCAL_PATH_PLACEHOLDER = "/home/me/dev/my-project";

export function ServerEditor() {
  const editing = appStore((s) => s.editing);
  if (!editing) return null;
  return (
    <Modal className="modal-backdrop" onDismiss={() => appStore.getState().closeEditor()}>
      <EditorCard key={openingKey(editing)} opened={editing} />
    </Modal>
  );
}

/** `opened` is the entry as it was when the editor opened; `entry` holds the edits. */
function EditorCard({ opened }: { opened: Server }) {
  const t = useTranslate();
  const servers = appStore((s) => s.servers);
  const [entry, setEntry] = useState<Server>(() => withKnownJump(opened, servers));
  const [secret, setSecret] = useState({ text: "", auth: entry.auth });
  const [saving, setSaving] = useState(false);

  const patch = (change: Partial<Server>) => setEntry((e) => ({ ...e, ...change }));
  const forwards = entry.forwards ?? [];
  const setForward = (i: number, change: Partial<Forward>) =>
    patch({ forwards: forwards.map((f, j) => (j === i ? { ...f, ...change } : f)) });

  const close = () => appStore.getState().closeEditor();

  const browse = async () => {
    let picked: unknown;
    try {
      picked = await dialog.open({ directory: true, multiple: false, title: t("server.pickFolder") });
    } catch {
      return; // a failed picker is a cancelled one
    }
    if (typeof picked !== "string" || !picked) return;
    const path = picked;
    setEntry((e) => ({ ...e, path, name: e.name ? e.name : folderLabel(path) }));
  };

  const save = async () => {
    const store = appStore.getState();
    const missing = missingFieldKey(entry);
    if (missing) {
      store.showToast(t(missing));
      return;
    }
    setSaving(true);
    try {
      // Once stored, the entry keeps its new id here, so a save repeated after a later failure updates it.
      await store.upsertServer(entryForSave(entry), secretToStore(entry, secret), (stored) => patch({ id: stored.id }));
      if (appStore.getState().editing === opened) appStore.getState().closeEditor();
    } catch (e) {
      appStore.getState().showToast(t("server.saveFailed", { err: String(e) }), SAVE_FAILED_TOAST_MS);
    } finally {
      setSaving(false);
    }
  };

  const local = entry.kind === "local";
  const secretCaption = secretCaptionKey(entry.auth);

  return (
    <div className="modal">
      <h2>{t(headingKey(entry))}</h2>
      {!entry.id && (
        <div className="kind-toggle">
          {(["ssh", "local"] as const).map((kind) => (
            <button
              key={kind}
              type="button"
              className={"btn" + (entry.kind === kind ? " active" : "")}
              onClick={() => patch({ kind })}
            >
              {t(kind === "ssh" ? "server.kindSsh" : "server.kindLocal")}
            </button>
          ))}
        </div>
      )}
      <div className="form-grid">
        <FormField label={t("server.name")}>
          <input
            type="text"
            value={entry.name}
            placeholder={local ? "my-project" : "prod-ubuntu"}
            onChange={(e) => patch({ name: e.target.value })}
          />
        </FormField>
        {local ? (
          <FormField label={t("server.folderPath")} wide>
            <div className="path-row">
              <input
                type="text"
                value={entry.path ?? ""}
                placeholder={LOCAL_PATH_PLACEHOLDER}
                onChange={(e) => patch({ path: e.target.value })}
              />
              <button type="button" className="btn" onClick={() => void browse()}>
                {t("server.browse")}
              </button>
            </div>
          </FormField>
        ) : (
          <>
            <FormField label={t("server.folder")}>
              <input
                type="text"
                value={entry.folder ?? ""}
                placeholder="Production"
                onChange={(e) => patch({ folder: e.target.value })}
              />
            </FormField>
            <FormField label={t("server.host")} wide>
              <input
                type="text"
                value={entry.host}
                placeholder="1.2.3.4"
                onChange={(e) => patch({ host: e.target.value })}
              />
            </FormField>
            <FormField label={t("server.port")}>
              <input
                type="number"
                value={String(entry.port)}
                onChange={(e) => patch({ port: parsePort(e.target.value) })}
              />
            </FormField>
            <FormField label={t("server.user")}>
              <input
                type="text"
                value={entry.user}
                placeholder="pellowen"
                onChange={(e) => patch({ user: e.target.value })}
              />
            </FormField>
            <FormField label={t("server.auth")}>
              <select value={entry.auth} onChange={(e) => patch({ auth: e.target.value })}>
                <option value="key">{t("server.authKey")}</option>
                <option value="password">{t("server.authPassword")}</option>
                <option value="agent">{t("server.authAgent")}</option>
              </select>
            </FormField>
            {entry.auth === "key" && (
              <FormField label={t("server.keyPath")} wide>
                <input
                  type="text"
                  value={entry.keyRef ?? ""}
                  placeholder={t("server.keyPathPlaceholder")}
                  onChange={(e) => patch({ keyRef: e.target.value })}
                />
              </FormField>
            )}
            {secretCaption && (
              <FormField label={t(secretCaption)} wide>
                <input
                  type="password"
                  value={secret.auth === entry.auth ? secret.text : ""}
                  placeholder={t("server.secretHint")}
                  autoComplete="off"
                  onChange={(e) => setSecret({ text: e.target.value, auth: entry.auth })}
                />
              </FormField>
            )}
          </>
        )}
        <StartupField
          value={entry.startup ?? ""}
          onChange={(startup) => patch({ startup })}
          kind={entry.kind}
          label={t("server.startup")}
          t={t}
        />
        {!local && (
          <>
            <div className="field wide fwd-field">
              <span>{t("server.forwards")}</span>
              {forwards.map((f, i) => (
                <div className="fwd-row" key={i}>
                  <input
                    type="number"
                    placeholder="5173"
                    value={f.localPort === 0 ? "" : String(f.localPort)}
                    onChange={(e) => setForward(i, { localPort: parseForwardPort(e.target.value) })}
                  />
                  <span className="fwd-arrow">→</span>
                  <input
                    type="text"
                    placeholder="127.0.0.1"
                    value={f.remoteHost}
                    onChange={(e) => setForward(i, { remoteHost: e.target.value })}
                  />
                  <input
                    type="number"
                    placeholder="5173"
                    value={f.remotePort === 0 ? "" : String(f.remotePort)}
                    onChange={(e) => setForward(i, { remotePort: parseForwardPort(e.target.value) })}
                  />
                  <button
                    type="button"
                    className="icon"
                    title={t("common.delete")}
                    onClick={() => patch({ forwards: forwards.filter((_, j) => j !== i) })}
                  >
                    ×
                  </button>
                </div>
              ))}
              <button
                type="button"
                className="btn fwd-add"
                onClick={() => patch({ forwards: [...forwards, { ...NEW_FORWARD }] })}
              >
                {"+ " + t("server.fwdAdd")}
              </button>
              <div className="field-hint">{t("server.fwdHint")}</div>
            </div>
            <FormField label={t("server.jump")} wide>
              <select value={entry.jump ?? ""} onChange={(e) => patch({ jump: e.target.value || null })}>
                <option value="">{t("server.jumpNone")}</option>
                {jumpOptions(servers, entry.id).map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.text}
                  </option>
                ))}
              </select>
            </FormField>
            <FormField label={t("server.term")}>
              <input type="text" value={entry.term} onChange={(e) => patch({ term: e.target.value })} />
            </FormField>
            <FormField label={t("server.korvPreset")}>
              <span className="checkbox">
                <input
                  type="checkbox"
                  checked={entry.applyKorvPreset}
                  onChange={(e) => patch({ applyKorvPreset: e.target.checked })}
                />
                {t("server.korvPresetDesc")}
              </span>
            </FormField>
          </>
        )}
      </div>
      <div className="actions">
        <button type="button" className="btn" onClick={close}>
          {t("common.cancel")}
        </button>
        <button type="button" className="btn primary" disabled={saving} onClick={() => void save()}>
          {saving ? t("server.saving") : t("common.save")}
        </button>
      </div>
    </div>
  );
}
