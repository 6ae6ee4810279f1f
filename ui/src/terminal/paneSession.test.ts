// The session side of a pane against the fake window shell: openings, ends, reconnection and its back-off (on a
// fake clock), host-key re-trust, broadcast input and the agent-state tick.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ACK_DELAY_MS, ACK_SMALL_BYTES } from "../bridge/outputAck";
import { installFakeShell, type FakeShell } from "../test/fakeShell";
import { config, sshEntry } from "../test/fixtures";
import type { Server } from "../types";

type Store = (typeof import("../store/appStore"))["appStore"];
type Session = import("./paneSession").PaneSession;
let shell: FakeShell;
let store: Store;
let PaneSession: typeof import("./paneSession").PaneSession;
const S = () => store.getState();

class FakeEmulator {
  cols = 80;
  rows = 24;
  written: string[] = [];
  focused = 0;
  /** While set, write callbacks wait for drawPending(), as xterm's wait for its next frame. */
  holdCallbacks = false;
  private pending: (() => void)[] = [];
  write(data: string | Uint8Array, done?: () => void) {
    this.written.push(typeof data === "string" ? data : new TextDecoder().decode(data));
    if (!done) return;
    if (this.holdCallbacks) this.pending.push(done);
    else done();
  }
  drawPending(count = Infinity) {
    while (count-- > 0 && this.pending.length > 0) this.pending.shift()!();
  }
  focus() {
    this.focused += 1;
  }
  get text() {
    return this.written.join("");
  }
}

interface Rig {
  session: Session;
  term: FakeEmulator;
  retries: (number | null)[];
  tabId: string;
  paneId: string;
}

async function freshStore(servers: Server[] = [], settings = {}) {
  vi.resetModules();
  localStorage.clear();
  store = (await import("../store/appStore")).appStore;
  PaneSession = (await import("./paneSession")).PaneSession;
  await (await import("../bridge/sessionEvents")).startEventRouting();
  const c = config(servers);
  c.settings = { ...c.settings, ...settings };
  shell.handle("load_config", () => c);
  await S().loadConfig();
}

function rigFor(tabId: string): Rig {
  const tab = S().tabs.find((t) => t.id === tabId)!;
  const term = new FakeEmulator();
  const retries: (number | null)[] = [];
  const session = new PaneSession(tabId, tab.activePaneId, term, { fit: () => {}, setRetry: (n) => retries.push(n) });
  return { session, term, retries, tabId, paneId: tab.activePaneId };
}

const pane = (r: Rig) => {
  const tab = S().tabs.find((t) => t.id === r.tabId);
  return tab && (tab.layout.type === "pane" ? tab.layout.pane : undefined);
};
const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};
const closed = (sessionId: string, reason: string) => shell.emit("ssh-closed", { sessionId, reason });

/** local_connect answers from a script: a text is a session id, an Error-like {fail} is a refusal. */
function scriptConnect(cmd: string, answers: (string | { fail: string })[]) {
  const times: number[] = [];
  const args: Record<string, unknown>[] = [];
  shell.handle(cmd, (a) => {
    times.push(Date.now());
    args.push(a);
    const next = answers.shift() ?? { fail: "no more answers" };
    if (typeof next === "string") return next;
    throw next.fail;
  });
  return { times, args };
}

beforeEach(() => {
  shell = installFakeShell();
  for (const cmd of ["ssh_send", "ssh_resize", "ssh_disconnect", "forget_host_key", "send_webhook"])
    shell.handle(cmd, () => null);
});
afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
});

/** A local tab whose session "s1" has opened. */
async function openedLocal() {
  await freshStore();
  scriptConnect("local_connect", ["s1"]);
  const r = rigFor(S().openLocalTab());
  await r.session.open();
  return r;
}

/** A local tab whose session is opening: its connect reply waits until `answer` gives the session id. */
async function openingLocal() {
  await freshStore();
  let reply!: (id: string) => void;
  shell.handle("local_connect", () => new Promise<string>((resolve) => (reply = resolve)));
  const r = rigFor(S().openLocalTab());
  const opening = r.session.open();
  await flush();
  return { r, opening, answer: (id: string) => reply(id) };
}

/** A local tab whose first session ("s1") has just dropped; the next connects fail once, then give "s2". */
async function droppedLocal() {
  vi.useFakeTimers({ now: 0 });
  await freshStore();
  const script = scriptConnect("local_connect", ["s1", { fail: "down" }, "s2"]);
  const r = rigFor(S().openLocalTab());
  await r.session.open();
  closed("s1", "closed");
  return { script, r };
}

describe("opening and ending", () => {
  it("an exiting shell removes its pane and with it the tab", async () => {
    await freshStore();
    scriptConnect("local_connect", ["s1"]);
    const r = rigFor(S().openLocalTab("Shell", { cwd: "/srv" }));
    await r.session.open();
    expect(pane(r)).toMatchObject({ status: "connected", sessionId: "s1", cols: 80, rows: 24 });
    closed("s1", "eof");
    expect(S().tabs).toEqual([]);
  });

  it("a dropped session without auto-reconnect is closed and stays", async () => {
    await freshStore([], { autoReconnect: false });
    scriptConnect("local_connect", ["s1"]);
    const r = rigFor(S().openLocalTab());
    await r.session.open();
    closed("s1", "closed");
    expect(pane(r)?.status).toBe("closed");
    expect(shell.calls("local_connect")).toHaveLength(1);
  });

  it("a failed first opening shows the failure in red and does not retry", async () => {
    await freshStore();
    scriptConnect("local_connect", [{ fail: "spawn 'fish' failed: No such file or directory (os error 2)" }]);
    const r = rigFor(S().openLocalTab());
    await r.session.open();
    expect(pane(r)).toMatchObject({
      status: "error",
      error: "spawn 'fish' failed: No such file or directory (os error 2)",
    });
    expect(r.term.text).toBe(
      "\r\n\x1b[31m연결 실패: spawn 'fish' failed: No such file or directory (os error 2)\x1b[0m\r\n",
    );
    expect(r.retries).toEqual([]);
  });

  it("an SSH pane whose entry is gone fails with its own message", async () => {
    const prod = sshEntry("p", "prod");
    await freshStore([prod]);
    const tabId = S().openSshTab(prod);
    store.setState({ servers: [] });
    const r = rigFor(tabId);
    await r.session.open();
    expect(pane(r)).toMatchObject({ status: "error", error: "Error: server profile not found" });
    expect(shell.calls("ssh_connect")).toEqual([]);
  });

  it("a view gone while its session opened gives the new session up without touching the pane", async () => {
    const { r, opening, answer } = await openingLocal();
    r.session.dispose();
    answer("s7");
    await opening;
    expect(shell.calls("ssh_disconnect")).toEqual([{ sessionId: "s7" }]);
    expect(pane(r)?.sessionId).toBeUndefined();
    expect(pane(r)?.status).toBe("connecting");
  });
});

describe("output flow control", () => {
  const data = (sessionId: string, bytes: number) =>
    shell.emit("ssh-data", { sessionId, b64: Buffer.alloc(bytes, 0x41).toString("base64") });

  it("acknowledges output once written: in 64 KiB batches, and when the write queue drains", async () => {
    const r = await openedLocal();
    r.term.holdCallbacks = true;
    for (let i = 0; i < 5; i++) data("s1", 20000);
    await flush();
    expect(shell.calls("session_ack")).toEqual([]); // nothing drawn yet
    r.term.drawPending(3);
    await flush();
    expect(shell.calls("session_ack")).toEqual([]); // 60,000 bytes: below a batch, and two writes still wait
    r.term.drawPending(1);
    await flush();
    expect(shell.calls("session_ack")).toEqual([{ sessionId: "s1", bytes: 80000 }]);
    r.term.drawPending();
    await flush();
    expect(shell.calls("session_ack")).toEqual([
      { sessionId: "s1", bytes: 80000 },
      { sessionId: "s1", bytes: 20000 }, // the queue drained
    ]);
    expect(shell.acked("s1")).toBe(100000);
  });

  it("output that came before the connect reply is written, then acknowledged", async () => {
    vi.useFakeTimers({ now: 0 });
    const { r, opening, answer } = await openingLocal();
    data("s1", 10);
    answer("s1");
    await opening;
    await flush();
    expect(r.term.text).toBe("A".repeat(10));
    await vi.advanceTimersByTimeAsync(ACK_DELAY_MS);
    expect(shell.acked("s1")).toBe(10);
  });

  it("gathers the small frames that drain the queue into one acknowledgement within the delay", async () => {
    vi.useFakeTimers({ now: 0 });
    await openedLocal();
    for (let i = 0; i < 5; i++) {
      data("s1", 1500); // an agent's status redraw, written before the next one comes
      await vi.advanceTimersByTimeAsync(20);
    }
    expect(shell.calls("session_ack")).toEqual([]);
    await vi.advanceTimersByTimeAsync(ACK_DELAY_MS);
    expect(shell.calls("session_ack")).toEqual([{ sessionId: "s1", bytes: 7500 }]);
    data("s1", ACK_SMALL_BYTES); // enough to matter to the native side's marks: at once
    await flush();
    expect(shell.calls("session_ack")).toEqual([
      { sessionId: "s1", bytes: 7500 },
      { sessionId: "s1", bytes: ACK_SMALL_BYTES },
    ]);
    await vi.advanceTimersByTimeAsync(ACK_DELAY_MS);
    expect(shell.acked("s1")).toBe(7500 + ACK_SMALL_BYTES);
  });

  it("output of a session given up is acknowledged without being written", async () => {
    await freshStore();
    scriptConnect("local_connect", ["s1", "s2"]);
    const r = rigFor(S().openLocalTab());
    await r.session.open();
    await r.session.reconnectNow();
    const before = r.term.text;
    data("s1", 300);
    await flush();
    expect(r.term.text).toBe(before);
    expect(shell.acked("s1")).toBe(300);
  });
});

describe("the host-key question", () => {
  it("re-trusts and reconnects on yes", async () => {
    const prod = sshEntry("p", "prod", { port: 2222 });
    await freshStore([prod]);
    scriptConnect("ssh_connect", [{ fail: "HOST_KEY_CHANGED:prod.example:2222" }, "s2"]);
    shell.handle("plugin:dialog|message", () => "Ok");
    const r = rigFor(S().openSshTab(prod));
    await r.session.open();
    await flush();
    expect(pane(r)).toMatchObject({ status: "connected", sessionId: "s2" });
    expect(r.term.text).toContain("\x1b[31m[경고] 호스트 키가 변경되었습니다");
    expect(shell.calls("plugin:dialog|message")[0].message).toContain("prod.example 의 호스트 키");
    expect(shell.calls("forget_host_key")).toEqual([{ host: "prod.example", port: 2222 }]);
    const order = shell.invokes.map((i) => i.cmd).filter((c) => c === "forget_host_key" || c === "ssh_connect");
    expect(order).toEqual(["ssh_connect", "forget_host_key", "ssh_connect"]);
  });

  it("leaves the pane in error on no", async () => {
    const prod = sshEntry("p", "prod");
    await freshStore([prod]);
    scriptConnect("ssh_connect", [{ fail: "HOST_KEY_CHANGED:prod.example:22" }]);
    shell.handle("plugin:dialog|message", () => "Cancel");
    const r = rigFor(S().openSshTab(prod));
    await r.session.open();
    await flush();
    expect(pane(r)).toMatchObject({ status: "error", error: "host key changed" });
    expect(shell.calls("forget_host_key")).toEqual([]);
  });
});

describe("reconnection", () => {
  it("backs off 2, 4, 8 then 15 s and resumes when the server is back", async () => {
    vi.useFakeTimers({ now: 0 });
    const prod = sshEntry("p", "prod");
    await freshStore([prod]);
    const down = { fail: "connect failed: Connection refused (os error 111)" };
    const script = scriptConnect("ssh_connect", ["s1", down, down, down, down, "s2"]);
    const r = rigFor(S().openSshTab(prod, "typed-pw"));
    await r.session.open();
    closed("s1", "closed");
    await flush();
    expect(pane(r)?.status).toBe("connecting");
    await vi.advanceTimersByTimeAsync(40_000);
    expect(script.times).toEqual([0, 0, 2000, 6000, 14000, 29000]);
    expect(r.retries).toEqual([1, 2, 3, 4, 5, null]);
    expect(pane(r)).toMatchObject({ status: "connected", sessionId: "s2" });
    // every attempt carries the entry as it is now and the typed password
    expect(script.args.every((a) => (a.params as { password?: string }).password === "typed-pw")).toBe(true);
    expect(r.term.text.match(/\[재연결 시도 \d+차/g)).toEqual([
      "[재연결 시도 1차",
      "[재연결 시도 2차",
      "[재연결 시도 3차",
      "[재연결 시도 4차",
      "[재연결 시도 5차",
    ]);
    expect(r.term.text).not.toContain("\x1b[31m");
    // the old session was forgotten before it was disconnected: its end no longer closes the pane
    closed("s1", "disconnected");
    expect(pane(r)?.status).toBe("connected");
  });

  it("gives up after the 40th failed attempt and shows the last failure", async () => {
    vi.useFakeTimers({ now: 0 });
    await freshStore();
    const answers: (string | { fail: string })[] = ["s1"];
    for (let i = 1; i <= 45; i++) answers.push({ fail: `spawn failed ${i}` });
    const script = scriptConnect("local_connect", answers);
    const r = rigFor(S().openLocalTab("Shell", { startup: "make dev" }));
    await r.session.open();
    closed("s1", "closed");
    await vi.advanceTimersByTimeAsync(2000 + 4000 + 8000 + 15_000 * 36);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(script.times).toHaveLength(41);
    expect(script.times[40]).toBe(2000 + 4000 + 8000 + 15_000 * 36);
    expect(pane(r)).toMatchObject({ status: "error", error: "spawn failed 40" });
    expect(r.term.text).toContain("\x1b[31m연결 실패: spawn failed 40\x1b[0m");
    expect(r.retries.at(-1)).toBeNull();
    // a local pane reopens in its launch folder with its startup command, every time
    expect(script.args.every((a) => (a.params as { startup: string }).startup === "make dev")).toBe(true);
  });

  it("stops at a changed host key and asks", async () => {
    vi.useFakeTimers({ now: 0 });
    const prod = sshEntry("p", "prod");
    await freshStore([prod]);
    const script = scriptConnect("ssh_connect", [
      "s1",
      { fail: "connect timed out (15s)" },
      { fail: "HOST_KEY_CHANGED:prod.example:22" },
    ]);
    shell.handle("plugin:dialog|message", () => "Cancel");
    const r = rigFor(S().openSshTab(prod));
    await r.session.open();
    closed("s1", "closed");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(script.times).toEqual([0, 0, 2000]);
    expect(pane(r)).toMatchObject({ status: "error", error: "host key changed" });
    expect(shell.calls("plugin:dialog|message")).toHaveLength(1);
  });

  it("Cancel during a wait ends the loop; the pane shows its Reconnect card, and Reconnect opens at once", async () => {
    const { script, r } = await droppedLocal();
    await flush();
    r.session.cancelAutoReconnect();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(script.times).toEqual([0, 0]);
    expect(pane(r)?.status).toBe("closed");
    vi.setSystemTime(70_000);
    await r.session.reconnectNow();
    expect(script.times).toEqual([0, 0, 70_000]);
    expect(pane(r)).toMatchObject({ status: "connected", sessionId: "s2" });
    expect(r.term.text).toContain("\x1b[90m[다시 연결 중…]\x1b[0m");
  });

  it.each([
    ["the superseded attempt answers first", [0, 1]],
    ["the superseded attempt answers last", [1, 0]],
  ])(
    "Reconnect after Cancel during a running attempt gives that attempt's session up at once (%s)",
    async (_, order) => {
      await freshStore();
      const answers: ((id: string) => void)[] = [];
      shell.handle("local_connect", () =>
        shell.calls("local_connect").length === 1 ? "s1" : new Promise<string>((resolve) => answers.push(resolve)),
      );
      const r = rigFor(S().openLocalTab());
      await r.session.open();
      closed("s1", "closed");
      await flush();
      expect(answers).toHaveLength(1); // attempt 1 is running
      r.session.cancelAutoReconnect();
      const reconnecting = r.session.reconnectNow();
      await flush();
      expect(answers).toHaveLength(2);
      const ids = ["s-attempt", "s-reconnect"];
      for (const i of order) {
        answers[i](ids[i]);
        await flush();
      }
      await reconnecting;
      expect(pane(r)).toMatchObject({ status: "connected", sessionId: "s-reconnect" });
      expect(shell.calls("ssh_disconnect")).toEqual([{ sessionId: "s1" }, { sessionId: "s-attempt" }]);
      for (const id of ids)
        shell.emit("ssh-data", { sessionId: id, b64: Buffer.from(`from ${id}`).toString("base64") });
      expect(r.term.text).toContain("from s-reconnect");
      expect(r.term.text).not.toContain("from s-attempt");
    },
  );

  it("runs one loop at a time", async () => {
    const { script, r } = await droppedLocal();
    r.session.startAutoReconnect();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(script.times).toEqual([0, 0, 2000]);
  });
});

describe("typed input", () => {
  it("goes to every connected pane while broadcasting; raw bytes only to this pane", async () => {
    await freshStore();
    scriptConnect("local_connect", ["s1", "s2"]);
    const a = rigFor(S().openLocalTab());
    const b = rigFor(S().openLocalTab());
    await a.session.open();
    await b.session.open();
    S().toggleBroadcast(true);
    a.session.sendTyped("ls\r");
    await flush();
    a.session.sendBinary("\x1b[M\u00ff!");
    await flush();
    S().toggleBroadcast(false);
    a.session.sendTyped("x");
    await flush();
    const sent = shell
      .calls("ssh_send")
      .map((c) => [c.sessionId, Buffer.from(String(c.b64), "base64").toString("latin1")]);
    expect(sent).toEqual([
      ["s1", "ls\r"],
      ["s2", "ls\r"],
      ["s1", "\x1b[M\xff!"],
      ["s1", "x"],
    ]);
  });
});

describe("the agent-state tick", () => {
  it("publishes changes only and clears the state when detection is switched off", async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const r = await openedLocal();
    r.session.tick(Date.now());
    expect(pane(r)).not.toHaveProperty("agentState"); // idle from the start: nothing changed
    shell.emit("ssh-data", { sessionId: "s1", b64: Buffer.from("✻ Thinking… (esc to interrupt)").toString("base64") });
    r.session.tick(Date.now());
    expect(pane(r)?.agentState).toBe("working");
    S().updateSettings({ agentDetect: false });
    r.session.tick(Date.now());
    expect(pane(r)).toHaveProperty("agentState", undefined);
    // the memory keeps being fed and counts again when switched back on
    S().updateSettings({ agentDetect: true });
    r.session.tick(Date.now());
    expect(pane(r)?.agentState).toBe("working");
  });

  it("does nothing while the pane is not connected", async () => {
    await freshStore();
    const r = rigFor(S().openLocalTab());
    r.session.tick(Date.now());
    expect(pane(r)).not.toHaveProperty("agentState");
  });
});
