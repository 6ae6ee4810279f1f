// What the page may rely on of the window shell. The checks are plain async functions so that the same file runs
// against the test fake (unit tests) and against the real shell (end-to-end, with the automation channel doing the
// native half). Each check expects a fresh page; the close checks end the window, so run them last.
import type { DragDrop, KorvalinPage } from "./shell";

export interface ContractHarness {
  page: KorvalinPage;
  /** The native side emits one event with this payload. */
  emit(event: string, payload: unknown): Promise<void>;
  /** The user asks to close the window; resolves once the window is destroyed or known to stay. */
  requestClose(): Promise<"destroyed" | "kept">;
  /** The native side reports one drag-and-drop step over the webview. */
  dragDrop(e: DragDrop): Promise<void>;
}

export interface ContractCheck {
  name: string;
  run(h: ContractHarness): Promise<void>;
}

class ContractFailure extends Error {}

function expectEqual(actual: unknown, expected: unknown, what: string) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new ContractFailure(`${what}: expected ${e}, got ${a}`);
}

async function rejection(p: Promise<unknown>): Promise<unknown> {
  try {
    const v = await p;
    throw new ContractFailure(`expected a rejection, got ${JSON.stringify(v)}`);
  } catch (e) {
    if (e instanceof ContractFailure) throw e;
    return e;
  }
}

const settle = () => new Promise<void>((r) => setTimeout(r, 0));

// The members of the `load_config` reply with no servers.toml, in the order the native side writes them.
const CONFIG_MEMBERS = ["version", "settings", "folders", "servers", "snippets"];
const SETTINGS_MEMBERS = [
  "theme",
  "font",
  "fontSize",
  "scrollback",
  "cursorStyle",
  "cursorBlink",
  "copyOnSelect",
  "lineHeight",
  "termPadBottom",
  "rightClick",
  "defaultShell",
  "restoreSessions",
  "startupMode",
  "pinnedServers",
  "keybinds",
  "autoReconnect",
  "visualBell",
  "agentDetect",
  "notifyEnabled",
  "notifyAgentsOnly",
  "pasteUpload",
  "webhookUrl",
  "remoteUsage",
];

export const CONTRACT_CHECKS: ContractCheck[] = [
  {
    name: "an unknown command is refused with a plain string",
    async run({ page }) {
      const e = await rejection(page.invoke("korvalin_contract_unknown", {}));
      expectEqual(typeof e, "string", "type of the rejection");
      expectEqual(e, "Command korvalin_contract_unknown not found", "rejection text");
    },
  },
  {
    name: "a plug-in command outside the permission table is refused",
    async run({ page }) {
      const e = await rejection(page.invoke("plugin:contract|nothing", {}));
      expectEqual(e, "Command plugin:contract|nothing not allowed by ACL", "rejection text");
    },
  },
  {
    name: "a command's JSON reply resolves the call; no result resolves null",
    async run({ page }) {
      const path = await page.invoke<unknown>("config_path", {});
      if (typeof path !== "string" || path === "")
        throw new ContractFailure(`config_path gave ${JSON.stringify(path)}`);
      expectEqual(await page.invoke("ssh_disconnect", { sessionId: "contract-no-such-session" }), null, "reply");
    },
  },
  {
    name: "a reply's members keep the order in which the native side wrote them",
    async run({ page }) {
      // Twice: a conversion that loses the order may also give a different order on each call.
      for (let call = 0; call < 2; call++) {
        const config = await page.invoke<Record<string, unknown>>("load_config", {});
        expectEqual(Object.keys(config), CONFIG_MEMBERS, "members of the load_config reply");
        expectEqual(Object.keys(config.settings as object), SETTINGS_MEMBERS, "members of its settings");
      }
    },
  },
  {
    name: "events reach every listener in emission order with parsed payloads until released",
    async run(h) {
      const first: unknown[] = [];
      const second: unknown[] = [];
      const ids: number[] = [];
      const releaseFirst = await h.page.listen<unknown>("ssh-data", (e) => {
        expectEqual(e.event, "ssh-data", "event name");
        ids.push(e.id);
        first.push(e.payload);
      });
      const releaseSecond = await h.page.listen<unknown>("ssh-data", (e) => second.push(e.payload));
      const chunks = ["YQ==", "Yg==", "Yw=="].map((b64) => ({ sessionId: "contract", b64 }));
      for (const c of chunks) await h.emit("ssh-data", c);
      await settle();
      expectEqual(first, chunks, "first listener");
      expectEqual(second, chunks, "second listener");
      if (!ids.every((id) => typeof id === "number")) throw new ContractFailure("event ids must be numbers");
      releaseFirst();
      await h.emit("ssh-data", { sessionId: "contract", b64: "ZA==" });
      await settle();
      expectEqual(first.length, 3, "events after release");
      expectEqual(second.length, 4, "events of the listener still subscribed");
      releaseSecond();
    },
  },
  {
    name: "session output is acknowledged with session_ack; an unknown session answers null",
    async run({ page }) {
      const ack = (bytes: unknown) => page.invoke("session_ack", { sessionId: "contract-no-such-session", bytes });
      expectEqual(await ack(65536), null, "reply");
      expectEqual(
        await rejection(ack(-1)),
        "invalid args `bytes` for command `session_ack`: invalid value: integer `-1`, expected u64",
        "rejection text",
      );
      expectEqual(
        await rejection(page.invoke("session_ack", { sessionId: "contract-no-such-session" })),
        "invalid args `bytes` for command `session_ack`: command session_ack missing required key bytes",
        "rejection text",
      );
    },
  },
  {
    name: "a plain-string event payload arrives as a string",
    async run(h) {
      const got: unknown[] = [];
      const release = await h.page.listen<unknown>("open-cwd", (e) => got.push(e.payload));
      await h.emit("open-cwd", "/tmp/a folder");
      await settle();
      expectEqual(got, ["/tmp/a folder"], "payload");
      release();
    },
  },
  {
    name: "drag-and-drop steps reach the handler in order",
    async run(h) {
      const got: DragDrop[] = [];
      const release = await h.page.webview.onDragDropEvent((e) => got.push(e.payload));
      const steps: DragDrop[] = [
        { type: "enter", paths: ["/tmp/shot one.png"], position: { x: 10, y: 20 } },
        { type: "over", position: { x: 11, y: 21 } },
        { type: "drop", paths: ["/tmp/shot one.png"], position: { x: 12, y: 22 } },
        { type: "leave" },
      ];
      for (const s of steps) await h.dragDrop(s);
      await settle();
      expectEqual(got, steps, "drag-and-drop steps");
      release();
    },
  },
  {
    name: "the window title can be set",
    async run({ page }) {
      expectEqual((await page.window.setTitle("contract — Korvalin")) ?? null, null, "reply");
    },
  },
  {
    name: "a close listener that prevents the close keeps the window, and is awaited",
    async run(h) {
      let calls = 0;
      const release = await h.page.window.onCloseRequested(async (e) => {
        calls++;
        await new Promise((r) => setTimeout(r, 20));
        e.preventDefault();
      });
      expectEqual(await h.requestClose(), "kept", "outcome");
      expectEqual(calls, 1, "listener calls");
      release();
    },
  },
  {
    name: "a close listener that does not prevent the close lets the window go",
    async run(h) {
      let calls = 0;
      await h.page.window.onCloseRequested(() => {
        calls++;
      });
      expectEqual(await h.requestClose(), "destroyed", "outcome");
      expectEqual(calls, 1, "listener calls");
    },
  },
  {
    name: "a close request without listeners destroys the window",
    async run(h) {
      expectEqual(await h.requestClose(), "destroyed", "outcome");
    },
  },
];
