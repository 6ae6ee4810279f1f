// The file browser of one saved SSH entry. Each opening makes its own SFTP connection and ends it when the browser
// closes or turns to another entry; the native side uploads a remotely edited file back only while that connection
// lives. Always mounted: the last path shown stays until the next opening's first listing.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { api } from "../bridge/api";
import { Modal } from "../dialogs/modal";
import { confirmDialog } from "../dialogs/confirmDialog";
import { useTranslate } from "../i18n/useTranslate";
import { dialog, listen } from "../platform/shell";
import { appStore } from "../store/appStore";
import { Subscriptions } from "../frame/subscriptions";
import type { SftpEditPayload, SftpEntry } from "../types";
import { SftpList, type SftpAction } from "./SftpList";
import { baseName, joinPath, parentPath, saveDialogName } from "./sftpPaths";

/** One opening of the browser: its connection id once known, and whether it has ended. */
interface Opening {
  id: string | null;
  ended: boolean;
}

export function SftpBrowser() {
  const t = useTranslate();
  const target = appStore((s) => s.sftpTarget);
  const [sftpId, setSftpId] = useState<string | null>(null);
  const [path, setPath] = useState("/");
  const [entries, setEntries] = useState<SftpEntry[]>([]);
  const [status, setStatus] = useState(() => t("sftp.connecting"));
  // Listings, downloads and uploads under way; busy while any runs.
  const [running, setRunning] = useState(0);
  const busy = running > 0;
  const [newDir, setNewDir] = useState<string | null>(null);
  const opening = useRef<Opening>({ id: null, ended: true });
  // The latest listing asked for: an answer to an earlier one is stale and dropped.
  const lastListing = useRef(0);
  const tRef = useRef(t);
  useLayoutEffect(() => {
    tRef.current = t;
  }, [t]);

  // The edit events belong to no opening: they report uploads of whatever this browser opened.
  useEffect(() => {
    const subs = new Subscriptions();
    subs.add(
      listen<SftpEditPayload>("sftp-edit-uploaded", ({ payload }) =>
        setStatus(tRef.current("sftp.editUploaded", { name: baseName(payload.name) })),
      ),
    );
    subs.add(
      listen<SftpEditPayload>("sftp-edit-error", ({ payload }) =>
        setStatus(tRef.current("sftp.error", { err: payload.error })),
      ),
    );
    return () => subs.releaseAll();
  }, []);

  /** The opening a command runs for, while it is connected; a command's results are dropped once it has ended. */
  function current(): Opening | null {
    const o = opening.current;
    return o.ended || o.id === null ? null : o;
  }

  const fail = (o: Opening, e: unknown) => {
    if (!o.ended) setStatus(tRef.current("sftp.error", { err: String(e) }));
  };

  /** Runs a step of the opening while marking the browser busy. */
  async function whileBusy(o: Opening, step: () => Promise<void>): Promise<void> {
    setRunning((n) => n + 1);
    try {
      await step();
    } finally {
      if (!o.ended) setRunning((n) => n - 1);
    }
  }

  async function list(p: string): Promise<void> {
    const o = current();
    if (!o) return;
    const mine = ++lastListing.current;
    const stale = () => o.ended || mine !== lastListing.current;
    setStatus(tRef.current("sftp.loading"));
    await whileBusy(o, async () => {
      try {
        const reply = await api.sftpList(o.id!, p);
        if (stale()) return;
        setEntries(reply);
        setPath(p);
        setStatus(tRef.current("sftp.items", { n: reply.length }));
      } catch (e) {
        if (!stale()) fail(o, e);
      }
    });
  }

  const serverId = target?.serverId ?? null;
  useEffect(() => {
    if (serverId === null) return;
    const mine: Opening = { id: null, ended: false };
    opening.current = mine;
    setStatus(tRef.current("sftp.connecting"));
    setEntries([]);
    setSftpId(null);
    setRunning(0);
    setNewDir(null);
    api.sftpConnect(serverId).then(
      (reply) => {
        if (mine.ended) {
          // closed or turned elsewhere before the answer: this connection must not outlive its opening
          api.sftpDisconnect(reply.id).catch(() => {});
          return;
        }
        mine.id = reply.id;
        setSftpId(reply.id);
        void list(reply.home);
      },
      (e) => {
        if (!mine.ended) setStatus("error: " + String(e));
      },
    );
    return () => {
      mine.ended = true;
      setSftpId(null);
      if (mine.id !== null) api.sftpDisconnect(mine.id).catch(() => {});
    };
  }, [serverId]); // eslint-disable-line react-hooks/exhaustive-deps -- `list` reads only refs and state setters

  async function edit(entry: SftpEntry) {
    const o = current();
    if (!o) return;
    try {
      await api.sftpEditOpen(o.id!, entry.path);
      if (!o.ended) setStatus(tRef.current("sftp.editOpened", { name: entry.name }));
    } catch (e) {
      fail(o, e);
    }
  }

  async function download(entry: SftpEntry) {
    const o = current();
    if (!o) return;
    let local: string | null;
    try {
      local = await dialog.save({ defaultPath: saveDialogName(entry.name) });
    } catch {
      return;
    }
    if (!local || o.ended) return;
    const target = local;
    setStatus(tRef.current("sftp.downloading", { name: entry.name }));
    await whileBusy(o, async () => {
      try {
        await api.sftpDownload(o.id!, entry.path, target);
        if (!o.ended) setStatus(tRef.current("sftp.downloaded", { name: entry.name }));
      } catch (e) {
        fail(o, e);
      }
    });
  }

  async function upload() {
    const o = current();
    if (!o) return;
    let local: unknown;
    try {
      local = await dialog.open({ multiple: false });
    } catch {
      return;
    }
    if (typeof local !== "string" || !local || o.ended) return;
    const source = local;
    const name = baseName(source);
    const folder = path;
    setStatus(tRef.current("sftp.uploading", { name }));
    await whileBusy(o, async () => {
      try {
        await api.sftpUpload(o.id!, source, joinPath(folder, name));
        await list(folder);
        if (!o.ended) setStatus(tRef.current("sftp.uploaded", { name }));
      } catch (e) {
        fail(o, e);
      }
    });
  }

  async function makeFolder(text: string) {
    setNewDir(null);
    const name = text.trim();
    const o = current();
    if (!name || !o) return;
    try {
      await api.sftpMkdir(o.id!, joinPath(path, name));
      await list(path);
    } catch (e) {
      fail(o, e);
    }
  }

  async function remove(entry: SftpEntry) {
    const o = current();
    if (!o) return;
    if (!(await confirmDialog(t("sftp.confirmDelete", { name: entry.name })))) return;
    try {
      await api.sftpRemove(o.id!, entry.path, entry.isDir);
      await list(path);
    } catch (e) {
      fail(o, e);
    }
  }

  // The rows reach the current actions through one function that never changes, so a status change leaves the
  // listing alone.
  const actions = useRef<Record<SftpAction, (entry: SftpEntry) => void> | null>(null);
  useLayoutEffect(() => {
    actions.current = {
      open: (entry) => (entry.isDir ? void list(entry.path) : void edit(entry)),
      list: (entry) => void list(entry.path),
      edit: (entry) => void edit(entry),
      download: (entry) => void download(entry),
      remove: (entry) => void remove(entry),
    };
  });
  const act = useCallback((action: SftpAction, entry: SftpEntry) => actions.current?.[action](entry), []);

  if (!target) return null;
  const close = () => appStore.getState().closeSftp();
  const ready = sftpId !== null;

  return (
    <Modal className="modal-backdrop" onDismiss={close}>
      <div className="sftp">
        <div className="sftp-head">
          <span className="sftp-title">{"📁 " + target.name}</span>
          <span className="sftp-path" title={path}>
            <bdi>{path}</bdi>
          </span>
          <button type="button" className="sftp-close" onClick={close}>
            ×
          </button>
        </div>
        <div className="sftp-toolbar">
          <button
            type="button"
            className="btn"
            disabled={!ready || path === "/"}
            onClick={() => void list(parentPath(path))}
          >
            {t("sftp.up")}
          </button>
          <button type="button" className="btn" disabled={!ready || busy} onClick={() => void list(path)}>
            ⟳
          </button>
          {newDir === null ? (
            <button type="button" className="btn" disabled={!ready || busy} onClick={() => setNewDir("")}>
              {t("sftp.newFolder")}
            </button>
          ) : (
            <input
              className="sftp-newdir"
              autoFocus
              value={newDir}
              placeholder={t("sftp.newFolderPrompt")}
              onChange={(e) => setNewDir(e.target.value)}
              onBlur={() => setNewDir(null)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void makeFolder(newDir);
                else if (e.key === "Escape") setNewDir(null);
              }}
            />
          )}
          <button type="button" className="btn primary" disabled={!ready || busy} onClick={() => void upload()}>
            {t("sftp.upload")}
          </button>
          <span className="sftp-status">{status}</span>
        </div>
        <SftpList entries={entries} empty={entries.length === 0 ? status : null} t={t} act={act} />
      </div>
    </Modal>
  );
}
