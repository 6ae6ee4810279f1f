import { cleanup, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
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

describe("a local pane", () => {
  it("shows output printed before the connect reply first and in order", async () => {
    const app = await renderApp(shell);
    shell.handle("local_connect", (args) => {
      app.data("s9", "banner\r\n");
      app.data("s9", "prompt$ ");
      expect(args).toBeDefined();
      return "s9";
    });
    app.store.getState().openLocalTab("Shell");
    await settle();
    app.data("s9", "after");
    await settle();
    const pane = app.store.getState().tabs[0].layout;
    expect(pane).toMatchObject({ type: "pane", pane: { status: "connected", sessionId: "s9", cols: 80, rows: 24 } });
    await waitFor(() => expect(app.transcript("pane-1")).toContain("banner\r\nprompt$ after"));
  });
});
