// Files dropped on the window: image files are uploaded for the active pane (to its server, or left in place for
// a local pane) and their paths typed into its session, one after the other.
import { api } from "../bridge/api";
import type { TranslateValues } from "../i18n/translate";
import { appStore } from "../store/appStore";
import { findPane, type Pane } from "../store/layout";
import { hasControlCharacters, typePath, UNSAFE_NAME_ERROR } from "../terminal/typePath";

export const IMAGE_PATH = /\.(png|jpe?g|gif|webp|bmp|svg|tiff?|avif|ico)$/i;
export const DROP_FAILED_MS = 5000;

export type ShowDropMessage = (text: string, ms?: number) => void;
type Translate = (key: string, values?: TranslateValues) => string;

export function isImagePath(path: string): boolean {
  return IMAGE_PATH.test(path);
}

/** The active tab's active pane, the target of a drop. */
export function activePane(): Pane | undefined {
  const { tabs, activeTabId } = appStore.getState();
  const tab = tabs.find((t) => t.id === activeTabId);
  return tab && findPane(tab.layout, tab.activePaneId);
}

export async function handleDroppedPaths(paths: string[], show: ShowDropMessage, t: Translate): Promise<void> {
  if (paths.length === 0) return show(t("drop.none"));
  const images = paths.filter(isImagePath);
  if (images.length === 0) return show(t("drop.notImage"));
  const pane = activePane();
  const sessionId = pane?.sessionId;
  if (!pane || !sessionId) return show(t("drop.noSession"));
  const serverId = pane.kind === "ssh" ? pane.serverId : undefined;
  show(t("paste.uploading"), 0);
  let count = 0;
  for (const path of images) {
    try {
      // Refused before uploading: the name would end up in the typed path either way.
      if (hasControlCharacters(path)) throw UNSAFE_NAME_ERROR;
      const uploaded = await api.uploadLocalImage(path, serverId);
      if (!typePath(sessionId, uploaded)) throw UNSAFE_NAME_ERROR;
    } catch (e) {
      return show(t("paste.failed", { err: String(e) }), DROP_FAILED_MS);
    }
    count += 1;
  }
  show(t("drop.done", { n: count }));
}
