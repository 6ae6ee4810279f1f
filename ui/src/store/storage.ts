// View state lives in the webview's local storage under "korvalin." keys. Storage may be missing or refuse:
// a failed read counts as no value and a failed write is ignored.

export const STORAGE_KEYS = {
  theme: "korvalin.theme",
  locale: "korvalin.locale",
  sidebarMode: "korvalin.sidebarMode",
  sidebarWidth: "korvalin.sidebarWidth",
  autoHide: "korvalin.autoHide",
  collapsedFolders: "korvalin.collapsedFolders",
  tabs: "korvalin.tabs",
} as const;

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // the value then lasts only while the page lives
  }
}
