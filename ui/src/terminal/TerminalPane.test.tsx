// The pane as the user sees it, against the fake window shell: its status drawn as overlays and cards.
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { config } from "../test/fixtures";
import { settle } from "../test/flush";
import { renderApp } from "../test/harness";
import { droppedLocalTab, EN, setUpWindowTests, shell } from "../test/windowSuite";

setUpWindowTests();

const paneOf = (app: Awaited<ReturnType<typeof renderApp>>, i = 0) => {
  const layout = app.store.getState().tabs[i]?.layout;
  return layout?.type === "pane" ? layout.pane : undefined;
};

describe("a local pane", () => {
  it("shows output printed before the connect reply first and in order", async () => {
    const app = await renderApp(shell, config([]), EN);
    shell.handle("local_connect", (args) => {
      app.data("s9", "banner\r\n");
      app.data("s9", "prompt$ ");
      expect(args.params).toEqual({ shell: null, cwd: "/srv", cols: 80, rows: 24, startup: null });
      return "s9";
    });
    app.store.getState().openLocalTab("Shell", { cwd: "/srv" });
    await settle();
    app.data("s9", "after");
    expect(paneOf(app)).toMatchObject({ status: "connected", sessionId: "s9", cols: 80, rows: 24 });
    await waitFor(() => expect(app.transcript("pane-1")).toContain("banner\r\nprompt$ after"));
  });

  it("shows the connecting overlay until the session is open", async () => {
    const app = await renderApp(shell, config([]), EN);
    let answer!: (id: string) => void;
    shell.handle("local_connect", () => new Promise((resolve) => (answer = resolve)));
    app.store.getState().openLocalTab("Shell");
    await settle();
    expect(document.querySelector(".connecting-overlay")?.textContent).toContain("connecting…");
    answer("s1");
    await settle();
    expect(document.querySelector(".connecting-overlay")).toBeNull();
  });

  it("follows the shell's folder reports", async () => {
    const app = await renderApp(shell, config([]), EN);
    app.store.getState().openLocalTab("Shell");
    await settle();
    app.data("s1", "\x1b]7;file://box/home/dev/a%20b\x07$ ");
    await waitFor(() => expect(paneOf(app)?.cwd).toBe("/home/dev/a b"));
    app.data("s1", "\x1b]7;http://x/\x07");
    await settle();
    expect(paneOf(app)?.cwd).toBe("/home/dev/a b");
  });

  it("offers Reconnect after a failed opening and reconnects on it", async () => {
    const app = await renderApp(shell, config([]), EN);
    let fail = true;
    shell.handle("local_connect", () => {
      if (fail) throw "spawn 'fish' failed: No such file or directory (os error 2)";
      return "s2";
    });
    app.store.getState().openLocalTab("Shell");
    await settle();
    expect(screen.getByText("Connection error").closest(".reconnect-card")).not.toBeNull();
    expect(document.querySelector(".reconnect-err")?.textContent).toBe(
      "spawn 'fish' failed: No such file or directory (os error 2)",
    );
    fail = false;
    fireEvent.click(screen.getByText("⟳ Reconnect"));
    await settle();
    expect(document.querySelector(".reconnect-overlay")).toBeNull();
    expect(paneOf(app)).toMatchObject({ status: "connected", sessionId: "s2" });
  });

  it("shows Session ended for a dropped session when auto-reconnect is off, only while its tab is shown", async () => {
    const app = await droppedLocalTab();
    expect(screen.getByText("Session ended")).toBeTruthy();
    app.store.getState().openLocalTab("B");
    await settle();
    expect(screen.queryByText("Session ended")).toBeNull();
    expect(paneOf(app, 0)?.status).toBe("closed");
  });

  it("shows the retry pill while reconnecting, and Cancel ends the loop", async () => {
    const app = await renderApp(shell, config([]), EN);
    let up = true;
    shell.handle("local_connect", () => {
      if (up) return "s1";
      throw "spawn failed";
    });
    app.store.getState().openLocalTab("Shell");
    await settle();
    up = false;
    app.closed("s1", "closed");
    await settle();
    expect(document.querySelector(".retry-pill")?.textContent).toContain(
      "Reconnect attempt 1 — resumes when the server is back",
    );
    fireEvent.click(screen.getByText("Cancel"));
    await settle();
    expect(document.querySelector(".retry-pill")).toBeNull();
    expect(screen.getByText("Session ended")).toBeTruthy();
  });

  it("gives its session up and drops its providers when its tab closes", async () => {
    const app = await renderApp(shell, config([]), EN);
    const tabId = app.store.getState().openLocalTab("Shell");
    await settle();
    expect(app.transcript("pane-1")).not.toBeNull();
    app.store.getState().closeTab(tabId);
    await settle();
    expect(shell.calls("ssh_disconnect")).toContainEqual({ sessionId: "s1" });
    expect(app.transcript("pane-1")).toBeNull();
  });

  it("connects a pane of a hidden tab at 80 by 24", async () => {
    const app = await renderApp(shell, config([]), EN);
    const first = app.store.getState().openLocalTab("A");
    app.store.getState().openLocalTab("B");
    app.store.getState().setActive(first);
    await settle();
    expect(shell.calls("local_connect").map((c) => c.params)).toEqual([
      { shell: null, cwd: null, cols: 80, rows: 24, startup: null },
      { shell: null, cwd: null, cols: 80, rows: 24, startup: null },
    ]);
  });
});

describe("the pane's context menu", () => {
  it("opens at the pointer with copy disabled when nothing is selected, and splits from it", async () => {
    const app = await renderApp(shell, config([]), EN);
    app.store.getState().openLocalTab("Shell");
    await settle();
    fireEvent.contextMenu(document.querySelector(".terminal-host")!, { clientX: 40, clientY: 50 });
    await settle();
    const menu = document.querySelector(".tab-menu")!;
    expect([...menu.querySelectorAll(".item")].map((b) => b.textContent)).toEqual([
      "Copy",
      "Paste",
      "Select all",
      "Clear",
      "Split right",
      "Split down",
      "Close pane",
    ]);
    expect(menu.querySelectorAll(".menu-sep")).toHaveLength(2);
    expect((screen.getByText("Copy") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByText("Split down"));
    await settle();
    expect(document.querySelector(".tab-menu")).toBeNull();
    expect(app.store.getState().tabs[0].layout).toMatchObject({ type: "split", dir: "col" });
  });

  it("pastes on a right click in paste mode", async () => {
    const cfg = config([]);
    cfg.settings.rightClick = "paste";
    const app = await renderApp(shell, cfg, EN);
    shell.handle("plugin:clipboard-manager|read_text", () => "from clipboard");
    app.store.getState().openLocalTab("Shell");
    await settle();
    fireEvent.contextMenu(document.querySelector(".terminal-host")!);
    await settle();
    expect(document.querySelector(".tab-menu")).toBeNull();
    expect(shell.calls("ssh_send").map((c) => Buffer.from(String(c.b64), "base64").toString())).toEqual([
      "from clipboard",
    ]);
  });
});

describe("keys and settings in a pane", () => {
  const textarea = () => document.querySelector(".xterm-helper-textarea") as HTMLTextAreaElement;
  const sent = () => shell.calls("ssh_send").map((c) => Buffer.from(String(c.b64), "base64").toString());

  it("leaves Ctrl+W to the shell and takes the font keys for every pane", async () => {
    const app = await renderApp(shell, config([]), EN);
    app.store.getState().openLocalTab("Shell");
    await settle();
    fireEvent.keyDown(textarea(), { key: "w", code: "KeyW", keyCode: 87, ctrlKey: true });
    expect(app.store.getState().tabs).toHaveLength(1);
    expect(sent()).toEqual(["\x17"]);
    const plus = fireEvent.keyDown(textarea(), { key: "=", code: "Equal", ctrlKey: true });
    expect(plus).toBe(false); // default prevented, so the window's key listener leaves it alone
    expect(app.store.getState().settings?.fontSize).toBe(15);
    fireEvent.keyDown(textarea(), { key: "0", code: "Digit0", ctrlKey: true });
    expect(app.store.getState().settings?.fontSize).toBe(14);
    expect(sent()).toEqual(["\x17"]);
  });

  it("copies the selection with Ctrl+Shift+C and says so", async () => {
    const app = await renderApp(shell, config([]), EN, { "plugin:clipboard-manager|write_text": () => null });
    app.store.getState().openLocalTab("Shell");
    await settle();
    app.data("s1", "copy me");
    await waitFor(() => expect(app.transcript("pane-1")).toContain("copy me"));
    fireEvent.contextMenu(document.querySelector(".terminal-host")!);
    fireEvent.click(screen.getByText("Select all"));
    fireEvent.keyDown(textarea(), { key: "C", code: "KeyC", ctrlKey: true, shiftKey: true });
    await settle();
    expect(String(shell.calls("plugin:clipboard-manager|write_text")[0]?.text)).toContain("copy me");
    expect(app.store.getState().toastMsg).toBe("Copied ✓");
  });

  it("applies a bottom padding of 0 as 0px", async () => {
    const cfg = config([]);
    cfg.settings.termPadBottom = 12;
    const app = await renderApp(shell, cfg, EN);
    app.store.getState().openLocalTab("Shell");
    await settle();
    expect(document.documentElement.style.getPropertyValue("--term-pad-bottom")).toBe("12px");
    app.store.getState().updateSettings({ termPadBottom: 0 });
    await settle();
    expect(document.documentElement.style.getPropertyValue("--term-pad-bottom")).toBe("0px");
  });

  it("opens the search bar with Ctrl+F and closes it with Escape", async () => {
    const app = await renderApp(shell, config([]), EN);
    app.store.getState().openLocalTab("Shell");
    await settle();
    fireEvent.keyDown(textarea(), { key: "f", code: "KeyF", ctrlKey: true });
    await settle();
    const input = screen.getByPlaceholderText("Find…") as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: "needle" } });
    fireEvent.keyDown(input, { key: "Escape" });
    await settle();
    expect(document.querySelector(".term-search")).toBeNull();
    // the query is kept for the next opening
    fireEvent.keyDown(textarea(), { key: "f", code: "KeyF", ctrlKey: true });
    await settle();
    expect((screen.getByPlaceholderText("Find…") as HTMLInputElement).value).toBe("needle");
    expect(app.store.getState().tabs).toHaveLength(1);
  });
});
