// The only door to the native side: everything the page asks of the window shell goes through here.
// The global is read at call time, so a test can install its own before any call.

export type Pos = { x: number; y: number };
export type DragDrop =
  | { type: "enter"; paths: string[]; position: Pos }
  | { type: "over"; position: Pos }
  | { type: "drop"; paths: string[]; position: Pos }
  | { type: "leave" }; // absolute local paths

export interface KorvalinPage {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>; // rejects with a plain string
  listen<T = unknown>(
    event: string,
    handler: (e: { event: string; id: number; payload: T }) => void,
  ): Promise<() => void>;
  window: {
    setTitle(title: string): Promise<void>; // plugin:window|set_title
    destroy(): Promise<void>; // plugin:window|destroy
    onCloseRequested(h: (e: { preventDefault(): void }) => void | Promise<void>): Promise<() => void>;
  };
  webview: { onDragDropEvent(h: (e: { payload: DragDrop }) => void): Promise<() => void> };
}

declare global {
  interface Window {
    __KORVALIN__?: KorvalinPage;
  }
}

export const NO_SHELL = "the Korvalin window shell is not available";

function page(): KorvalinPage | undefined {
  return typeof window === "undefined" ? undefined : window.__KORVALIN__;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const p = page();
  return p ? p.invoke<T>(cmd, args) : Promise.reject(NO_SHELL);
}

export function listen<T = unknown>(
  event: string,
  handler: (e: { event: string; id: number; payload: T }) => void,
): Promise<() => void> {
  const p = page();
  return p ? p.listen<T>(event, handler) : Promise.reject(NO_SHELL);
}

export const appWindow = {
  setTitle(title: string): Promise<void> {
    const p = page();
    return p ? p.window.setTitle(title) : Promise.reject(NO_SHELL);
  },
  destroy(): Promise<void> {
    const p = page();
    return p ? p.window.destroy() : Promise.reject(NO_SHELL);
  },
  onCloseRequested(h: (e: { preventDefault(): void }) => void | Promise<void>): Promise<() => void> {
    const p = page();
    return p ? p.window.onCloseRequested(h) : Promise.reject(NO_SHELL);
  },
};

export function onDragDropEvent(h: (e: { payload: DragDrop }) => void): Promise<() => void> {
  const p = page();
  return p ? p.webview.onDragDropEvent(h) : Promise.reject(NO_SHELL);
}

export type DialogFilter = { name: string; extensions: string[] };
export type OpenDialogOptions = {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
};
export type SaveDialogOptions = { title?: string; defaultPath?: string; filters?: DialogFilter[] };

function withoutUndefined(o: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(o)) if (v !== undefined) out[k] = v;
  return out;
}

export const dialog = {
  message(
    message: string,
    opts: { title?: string; kind?: "info" | "warning" | "error"; buttons: "Ok" | "OkCancel" },
  ): Promise<string> {
    return invoke<string>("plugin:dialog|message", withoutUndefined({ message, ...opts }));
  },
  open(options: OpenDialogOptions): Promise<string | null> {
    return invoke<string | null>("plugin:dialog|open", { options: withoutUndefined(options) });
  },
  save(options: SaveDialogOptions): Promise<string | null> {
    return invoke<string | null>("plugin:dialog|save", { options: withoutUndefined(options) });
  },
};

export const opener = {
  openUrl: (url: string) => invoke<null>("plugin:opener|open_url", { url }),
  openPath: (path: string) => invoke<null>("plugin:opener|open_path", { path }),
  revealItemInDir: (path: string) => invoke<null>("plugin:opener|reveal_item_in_dir", { path }),
};

export const notification = {
  isPermissionGranted: () => invoke<boolean | null>("plugin:notification|is_permission_granted", {}),
  requestPermission: () => invoke<string>("plugin:notification|request_permission", {}),
  notify: (options: { title: string; body: string }) => invoke<null>("plugin:notification|notify", { options }),
};

export const clipboard = {
  readText: () => invoke<string | null>("plugin:clipboard-manager|read_text", {}),
  writeText: (text: string) => invoke<null>("plugin:clipboard-manager|write_text", { text }),
};
