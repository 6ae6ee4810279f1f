// Splitting and closing reshape a tab's tree; the panes that stay keep their views, emulators and sessions.
import { cleanup, fireEvent, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../test/fakeShell";
import { settle } from "../test/flush";
import { renderApp } from "../test/harness";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => {
  cleanup();
  shell.uninstall();
});

const emulatorOf = (paneId: string) => document.querySelector(`[data-pane-id="${paneId}"] .xterm`);
// Closing a pane disconnects its session from the store and again from the view that goes; the second does nothing.
const disconnected = () => [...new Set(shell.calls("ssh_disconnect").map((c) => c.sessionId))];

describe("split view", () => {
  it("keeps a pane's view through a split, a nested split and its neighbours' close", async () => {
    const app = await renderApp(shell);
    const S = () => app.store.getState();
    S().openLocalTab("Shell");
    await settle();
    app.data("s1", "first pane output");
    const first = emulatorOf("pane-1");
    expect(first).not.toBeNull();

    S().splitActive("row");
    await settle();
    S().splitActive("col"); // splits the new pane, nested
    await settle();
    expect(app.sessions).toEqual(["s1", "s2", "s3"]);
    expect(emulatorOf("pane-1")).toBe(first);
    expect(first!.closest(".split-a")?.parentElement?.classList.contains("row")).toBe(true);
    expect(document.querySelectorAll(".split.col [data-pane-id]")).toHaveLength(2);

    S().closePane(S().tabs[0].id, "pane-2");
    await settle();
    S().closePane(S().tabs[0].id, "pane-3");
    await settle();
    expect(disconnected()).toEqual(["s2", "s3"]);
    expect(emulatorOf("pane-1")).toBe(first);
    expect(document.querySelector(".split")).toBeNull();
    // the session is the same one and still delivers
    app.data("s1", " and more");
    await waitFor(() => expect(app.transcript("pane-1")).toContain("first pane output and more"));
    expect(S().tabs[0].layout).toMatchObject({
      type: "pane",
      pane: { id: "pane-1", sessionId: "s1", status: "connected" },
    });
  });

  it("moves the surviving half up when the first half closes", async () => {
    const app = await renderApp(shell);
    const S = () => app.store.getState();
    S().openLocalTab("Shell");
    await settle();
    S().splitActive("col");
    await settle();
    const second = emulatorOf("pane-2");
    S().closePane(S().tabs[0].id, "pane-1");
    await settle();
    expect(emulatorOf("pane-2")).toBe(second);
    expect(disconnected()).toEqual(["s1"]);
    expect(app.sessions).toEqual(["s1", "s2"]);
  });

  it("splits once from the pane's toolbar and marks the focused pane only while there are several", async () => {
    const app = await renderApp(shell);
    app.store.getState().openLocalTab("Shell");
    await settle();
    expect(document.querySelector(".terminal-wrap.focused")).toBeNull();
    expect(document.querySelector(".pane-close")).toBeNull();
    fireEvent.click(document.querySelector('[data-pane-id="pane-1"] .pane-toolbar button')!);
    await settle();
    expect(app.sessions).toEqual(["s1", "s2"]);
    expect(document.querySelectorAll(".terminal-wrap.focused")).toHaveLength(1);
    expect(document.querySelector('[data-pane-id="pane-2"] .terminal-wrap.focused')).not.toBeNull();
    expect(document.querySelectorAll(".pane-close")).toHaveLength(2);
  });

  it("drags the divider within the split's own box, between 0.1 and 0.9", async () => {
    // jsdom has no PointerEvent; a mouse event carries the same buttons and coordinates
    vi.stubGlobal("PointerEvent", class extends MouseEvent {});
    const app = await renderApp(shell);
    const S = () => app.store.getState();
    S().openLocalTab("Shell");
    await settle();
    S().splitActive("row");
    await settle();
    const split = document.querySelector(".split") as HTMLElement;
    split.getBoundingClientRect = () => ({
      left: 100,
      top: 0,
      width: 400,
      height: 300,
      right: 500,
      bottom: 300,
      x: 100,
      y: 0,
      toJSON() {},
    });
    const divider = document.querySelector(".divider")!;
    const ratio = () => (S().tabs[0].layout as { ratio: number }).ratio;
    fireEvent.pointerDown(divider, { pointerId: 1, buttons: 1 });
    fireEvent.pointerMove(divider, { pointerId: 1, buttons: 1, clientX: 200 });
    expect(ratio()).toBe(0.25);
    fireEvent.pointerMove(divider, { pointerId: 1, buttons: 1, clientX: 101 });
    expect(ratio()).toBe(0.1);
    fireEvent.pointerMove(divider, { pointerId: 1, buttons: 1, clientX: 499 });
    expect(ratio()).toBe(0.9);
    fireEvent.pointerMove(divider, { pointerId: 1, buttons: 0, clientX: 300 });
    expect(ratio()).toBe(0.9);
    expect((document.querySelector(".split-a") as HTMLElement).style.flex).toBe("0 1 90%");
  });
});
