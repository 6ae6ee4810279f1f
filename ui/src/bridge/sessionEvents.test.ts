import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../test/fakeShell";

type Events = typeof import("./sessionEvents");
let shell: FakeShell;
let ev: Events;
let connectDone: () => void; // a pane's connect is in flight: output of unclaimed sessions is held for it
const b64 = (s: string) => Buffer.from(s).toString("base64");
const text = (bytes: Uint8Array) => Buffer.from(bytes).toString();

beforeEach(async () => {
  vi.resetModules(); // the routing keeps its handlers and held output at module level
  shell = installFakeShell();
  ev = await import("./sessionEvents");
  await ev.startEventRouting();
  connectDone = ev.connectStarted();
});
afterEach(() => shell.uninstall());

const data = (sessionId: string, s: string) => shell.emit("ssh-data", { sessionId, b64: b64(s) });
const closed = (sessionId: string, reason: string) => shell.emit("ssh-closed", { sessionId, reason });
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("session event routing", () => {
  it("delivers output that came before registration, in order, before later output", () => {
    data("s1", "one");
    data("s2", "other");
    data("s1", "two");
    const got: string[] = [];
    ev.setDataHandler("s1", (b) => got.push(text(b)));
    data("s1", "three");
    expect(got).toEqual(["one", "two", "three"]);
  });

  it("holds an early close and delivers it after the held output", () => {
    const log: string[] = [];
    data("s1", "bye");
    closed("s1", "eof");
    // the close handler registered first must still see the close after the output
    ev.setCloseHandler("s1", (r) => log.push(`close:${r}`));
    expect(log).toEqual([]);
    ev.setDataHandler("s1", (b) => log.push(`data:${text(b)}`));
    expect(log).toEqual(["data:bye", "close:eof"]);
  });

  it("holds a close that comes while output is still waiting for its pane", () => {
    const log: string[] = [];
    ev.setCloseHandler("s1", (r) => log.push(`close:${r}`));
    data("s1", "last words");
    closed("s1", "closed");
    expect(log).toEqual([]);
    ev.setDataHandler("s1", (b) => log.push(`data:${text(b)}`));
    expect(log).toEqual(["data:last words", "close:closed"]);
  });

  it("hands a close straight to a registered pane", () => {
    const reasons: string[] = [];
    ev.setDataHandler("s1", () => {});
    ev.setCloseHandler("s1", (r) => reasons.push(r));
    closed("s1", "disconnected");
    expect(reasons).toEqual(["disconnected"]);
  });

  it("replaces a data handler without delivering flushed output again", () => {
    data("s1", "early");
    const first: string[] = [];
    const second: string[] = [];
    ev.setDataHandler("s1", (b) => first.push(text(b)));
    ev.setDataHandler("s1", (b) => second.push(text(b)));
    data("s1", "late");
    expect(first).toEqual(["early"]);
    expect(second).toEqual(["late"]);
  });

  it("forgets held output and a held close", () => {
    data("s1", "lost");
    closed("s1", "eof");
    ev.forgetSession("s1");
    const log: string[] = [];
    ev.setDataHandler("s1", (b) => log.push(text(b)));
    ev.setCloseHandler("s1", (r) => log.push(r));
    expect(log).toEqual([]);
    ev.forgetSession("never-seen"); // no-op
  });

  it.each([
    ["a pane that had registered", true],
    ["an opening that was given up before it registered", false],
  ])("drops, never holds, what comes for a session forgotten by %s", (_, registered) => {
    const log: string[] = [];
    if (registered) {
      ev.setDataHandler("s1", (b) => log.push(`old:${text(b)}`));
      ev.setCloseHandler("s1", (r) => log.push(`old:${r}`));
    }
    ev.forgetSession("s1");
    data("s1", "late");
    closed("s1", "disconnected");
    // Nothing was kept for the id: a handler registered now (only a test does) gets nothing.
    ev.setDataHandler("s1", (b) => log.push(text(b)));
    ev.setCloseHandler("s1", (r) => log.push(r));
    expect(log).toEqual([]);
  });

  it("keeps no mark for a forgotten session once its close, its last event, has come", () => {
    ev.forgetSession("s1");
    closed("s1", "disconnected");
    // The id is unknown again (ids are not reused; this only shows that the mark is gone).
    data("s1", "held");
    const got: string[] = [];
    ev.setDataHandler("s1", (b) => got.push(text(b)));
    expect(got).toEqual(["held"]);
  });

  it("acknowledges held output when its session is forgotten, and later output of it at once", async () => {
    data("s1", "held");
    ev.forgetSession("s1");
    data("s1", "after");
    await flush();
    expect(shell.acked("s1")).toBe("held".length + "after".length);
  });

  it("acknowledges and drops output no pane claims once no connect is in flight", async () => {
    const second = ev.connectStarted();
    data("orphan", "held for the connects");
    closed("orphan", "eof");
    connectDone();
    await flush();
    expect(shell.acked("orphan")).toBe(0); // one connect still runs
    second();
    second(); // a second call changes nothing
    await flush();
    expect(shell.acked("orphan")).toBe("held for the connects".length);
    data("orphan2", "straight");
    closed("orphan2", "eof");
    await flush();
    expect(shell.acked("orphan2")).toBe("straight".length);
    const log: string[] = [];
    for (const id of ["orphan", "orphan2"]) {
      ev.setCloseHandler(id, (r) => log.push(r));
      ev.setDataHandler(id, (b) => log.push(text(b)));
    }
    expect(log).toEqual([]);
  });

  it("leaves acknowledging delivered output to the pane", async () => {
    ev.setDataHandler("s1", () => {});
    data("s1", "drawn by the pane");
    connectDone();
    data("s1", "also");
    await flush();
    expect(shell.calls("session_ack")).toEqual([]);
  });

  it("delivers an empty chunk as an empty byte array", () => {
    const got: Uint8Array[] = [];
    ev.setDataHandler("s1", (b) => got.push(b));
    shell.emit("ssh-data", { sessionId: "s1", b64: "" });
    expect(got).toHaveLength(1);
    expect(got[0]).toBeInstanceOf(Uint8Array);
    expect(got[0].length).toBe(0);
  });

  it("subscribes each event once however often it is started", async () => {
    vi.resetModules();
    const again = installFakeShell();
    const listen = vi.spyOn(again.page, "listen");
    const fresh: Events = await import("./sessionEvents");
    await Promise.all([fresh.startEventRouting(), fresh.startEventRouting()]);
    await fresh.startEventRouting();
    expect(listen.mock.calls.map((c) => c[0])).toEqual(["ssh-data", "ssh-closed"]);
    again.uninstall();
  });
});
