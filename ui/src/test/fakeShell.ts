// A stand-in for the window shell's page interface, for tests. It plays both halves: the injected page object
// (invoke, listen, window, webview, __emit, __emitBatch, __closeRequested) and the native side that answers and emits.
import type { DragDrop, KorvalinPage } from "../platform/shell";

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface InvokeRecord {
  cmd: string;
  /** The argument object exactly as the page passed it (so absent and undefined keys can be told apart). */
  args: Record<string, unknown>;
}

export interface FakePage extends KorvalinPage {
  __emit(event: string, payloadJson: string): void;
  /** Events as the native side delivers them: a JSON array of each event's name followed by its payload. */
  __emitBatch(batch: string): void;
  __closeRequested(): number;
}

export interface FakeShell {
  page: FakePage;
  invokes: InvokeRecord[];
  /** Script a command: the handler's value (or promise) is the reply; a thrown or rejected string is the error. */
  handle(cmd: string, handler: CommandHandler): void;
  /** Arguments of every call of one command, in call order. */
  calls(cmd: string): Record<string, unknown>[];
  /** Output bytes of a session acknowledged with session_ack so far (unless a test scripts the command). */
  acked(sessionId: string): number;
  emit(event: string, payload: unknown): void;
  /** The native close request: resolves once the page has either destroyed the window or kept it. */
  requestClose(): Promise<"destroyed" | "kept">;
  dragDrop(e: DragDrop): void;
  readonly destroyed: boolean;
  readonly title: string | null;
  uninstall(): void;
}

// Plug-in commands the page may call; any other "plugin:" name is refused as the real permission table does.
export const ALLOWED_PLUGIN_COMMANDS = new Set([
  "plugin:window|set_title",
  "plugin:window|destroy",
  "plugin:dialog|message",
  "plugin:dialog|open",
  "plugin:dialog|save",
  "plugin:opener|open_url",
  "plugin:opener|open_path",
  "plugin:opener|reveal_item_in_dir",
  "plugin:notification|is_permission_granted",
  "plugin:notification|request_permission",
  "plugin:notification|notify",
  "plugin:clipboard-manager|read_text",
  "plugin:clipboard-manager|write_text",
]);

const DRAG_DROP_EVENT = "korvalin://drag-drop";

// session_ack as the native side answers it: null for any session, refusals for mistyped arguments.
function sessionAck(args: Record<string, unknown>, acks: Map<string, number>): null {
  const refuse = (key: string, why: string) => `invalid args \`${key}\` for command \`session_ack\`: ${why}`;
  if (!("sessionId" in args)) throw refuse("sessionId", "command session_ack missing required key sessionId");
  if (typeof args.sessionId !== "string") throw refuse("sessionId", "invalid type, expected a string");
  if (!("bytes" in args)) throw refuse("bytes", "command session_ack missing required key bytes");
  const bytes = args.bytes;
  if (typeof bytes !== "number" || !Number.isInteger(bytes)) throw refuse("bytes", "invalid type, expected u64");
  if (bytes < 0) throw refuse("bytes", `invalid value: integer \`${bytes}\`, expected u64`);
  acks.set(args.sessionId, (acks.get(args.sessionId) ?? 0) + bytes);
  return null;
}

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
}

export function installFakeShell(): FakeShell {
  const handlers = new Map<string, CommandHandler>();
  const invokes: InvokeRecord[] = [];
  const listeners = new Map<string, Map<number, (e: { event: string; id: number; payload: unknown }) => void>>();
  const closeListeners = new Map<number, (e: { preventDefault(): void }) => void | Promise<void>>();
  let nextListenerId = 0;
  let nextEventId = 0;
  let destroyed = false;
  let title: string | null = null;
  let closeSettled: ((r: "destroyed" | "kept") => void) | null = null;
  const acks = new Map<string, number>();

  // The native half: one reply per call, values passed through JSON as on the wire.
  async function answer(cmd: string, wireArgs: Record<string, unknown>): Promise<unknown> {
    const handler = handlers.get(cmd);
    if (cmd === "plugin:window|set_title" && !handler) {
      title = String(wireArgs.value);
      return null;
    }
    if (cmd === "plugin:window|destroy" && !handler) {
      destroyed = true;
      closeSettled?.("destroyed");
      return null;
    }
    if (cmd === "session_ack" && !handler) return sessionAck(wireArgs, acks);
    if (cmd.startsWith("plugin:") && !ALLOWED_PLUGIN_COMMANDS.has(cmd)) throw `Command ${cmd} not allowed by ACL`;
    if (!handler) {
      if (cmd.startsWith("plugin:")) throw `plugin ${cmd.slice(7).split("|")[0]} not found`;
      throw `Command ${cmd} not found`;
    }
    return handler(wireArgs);
  }

  function deliver(event: string, payload: unknown) {
    const id = ++nextEventId;
    const handlers = [...(listeners.get(event)?.values() ?? [])];
    // As the injected script does: session output that no listener takes is acknowledged by the page itself.
    if (event === "ssh-data" && handlers.length === 0) {
      const p = payload as { sessionId?: unknown; b64?: unknown };
      const bytes = typeof p.b64 === "string" ? atob(p.b64).length : 0;
      if (bytes > 0 && typeof p.sessionId === "string")
        void page.invoke("session_ack", { sessionId: p.sessionId, bytes }).catch(() => {});
    }
    for (const h of handlers) h({ event, id, payload });
  }

  const page: FakePage = {
    invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      invokes.push({ cmd, args });
      const wireArgs = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
      return new Promise<T>((resolve, reject) => {
        Promise.resolve()
          .then(() => answer(cmd, wireArgs))
          .then(
            (value) => resolve((value === undefined ? null : JSON.parse(JSON.stringify(value))) as T),
            (e) => reject(errorText(e)),
          );
      });
    },
    listen<T>(event: string, handler: (e: { event: string; id: number; payload: T }) => void) {
      const id = ++nextListenerId;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler as (e: { event: string; id: number; payload: unknown }) => void);
      return Promise.resolve(() => {
        listeners.get(event)?.delete(id);
      });
    },
    window: {
      setTitle: (t: string) => page.invoke<void>("plugin:window|set_title", { label: "main", value: t }),
      destroy: () => page.invoke<void>("plugin:window|destroy", { label: "main" }),
      onCloseRequested(h) {
        const id = ++nextListenerId;
        closeListeners.set(id, h);
        return Promise.resolve(() => {
          closeListeners.delete(id);
        });
      },
    },
    webview: {
      onDragDropEvent(h) {
        return page.listen<DragDrop>(DRAG_DROP_EVENT, (e) => h({ payload: e.payload }));
      },
    },
    __emit(event: string, payloadJson: string) {
      deliver(event, JSON.parse(payloadJson));
    },
    __emitBatch(batch: string) {
      const items = JSON.parse(batch) as unknown[];
      for (let i = 0; i + 1 < items.length; i += 2) deliver(items[i] as string, items[i + 1]);
    },
    __closeRequested() {
      const run = [...closeListeners.values()];
      if (run.length > 0) {
        void (async () => {
          let prevented = false;
          for (const h of run) {
            try {
              await h({ preventDefault: () => (prevented = true) });
            } catch {
              // a failing listener must not keep the window open by accident
            }
          }
          if (prevented) closeSettled?.("kept");
          else await page.window.destroy();
        })();
      }
      return run.length;
    },
  };

  const previous = window.__KORVALIN__;
  window.__KORVALIN__ = page;

  return {
    page,
    invokes,
    handle(cmd, handler) {
      handlers.set(cmd, handler);
    },
    calls(cmd) {
      return invokes.filter((r) => r.cmd === cmd).map((r) => r.args);
    },
    acked(sessionId) {
      return acks.get(sessionId) ?? 0;
    },
    emit(event, payload) {
      page.__emitBatch(JSON.stringify([event, payload]));
    },
    requestClose() {
      return new Promise((resolve) => {
        closeSettled = (r) => {
          closeSettled = null;
          resolve(r);
        };
        if (page.__closeRequested() === 0) {
          destroyed = true;
          closeSettled("destroyed");
        }
      });
    },
    dragDrop(e) {
      page.__emit(DRAG_DROP_EVENT, JSON.stringify(e));
    },
    get destroyed() {
      return destroyed;
    },
    get title() {
      return title;
    },
    uninstall() {
      if (window.__KORVALIN__ === page) window.__KORVALIN__ = previous;
    },
  };
}
