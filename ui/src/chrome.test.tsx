// The sidebar, tab bar, command palette and status bar in the whole window, against the fake window shell.
import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { config, localEntry, sshEntry } from "./test/fixtures";
import { settle } from "./test/flush";
import { renderApp } from "./test/harness";
import { EN, toast, typed, setUpWindowTests, shell } from "./test/windowSuite";

setUpWindowTests();

const $ = (sel: string) => document.querySelector(sel) as HTMLElement;
const $$ = (sel: string) => [...document.querySelectorAll(sel)] as HTMLElement[];
const texts = (sel: string) => $$(sel).map((e) => e.textContent);

const catalogue = () =>
  config(
    [
      sshEntry("w", "web", { folder: "prod", auth: "password" }),
      sshEntry("d", "db", { folder: "prod" }),
      localEntry("n", "notes", { path: "/home/dev/notes" }),
      sshEntry("l", "lab", { folder: "lab" }),
    ],
    {
      folders: [{ name: "prod" }, { name: "lab" }, { name: "empty" }],
      snippets: [{ id: "s1", name: "greet", body: "echo hi", sendEnter: true }],
    },
  );

describe("sidebar", () => {
  it("groups entries in folders, narrows by search and keeps collapsed folders", async () => {
    await renderApp(shell, catalogue(), { ...EN, "korvalin.collapsedFolders": JSON.stringify(["lab"]) });
    expect(texts(".group-name")).toEqual(["prod", "lab", "empty"]);
    expect(texts(".srow .srow-name")).toEqual(["notes", "web", "db"]); // lab is collapsed
    expect($(".tui-section .tui-count").textContent).toBe("4");
    fireEvent.click($$(".group-head")[0]);
    expect(JSON.parse(localStorage.getItem("korvalin.collapsedFolders")!)).toEqual(["lab", "prod"]);
    fireEvent.change($(".tui-search input"), { target: { value: "LA" } });
    expect(texts(".group-name")).toEqual(["lab"]); // shown open while searching
    expect(texts(".srow .srow-name")).toEqual(["lab"]);
    expect($(".tui-section .tui-count").textContent).toBe("1");
  });

  it("quick connect never asks for a stored secret and opens the password prompt with a new id each time", async () => {
    const app = await renderApp(shell, catalogue(), EN, { has_secret: () => true });
    fireEvent.change($(".tui-search input"), { target: { value: " pi@db1:2222 " } });
    expect($(".srow.adhoc .srow-host").textContent).toBe("pi@db1:2222");
    fireEvent.click($(".srow.adhoc"));
    await settle();
    expect(app.store.getState().passwordPrompt).toMatchObject({ id: "adhoc-1-db1", port: 2222, user: "pi" });
    app.store.getState().closePasswordPrompt();
    await settle();
    fireEvent.click($(".srow.adhoc"));
    await settle();
    expect(app.store.getState().passwordPrompt?.id).toBe("adhoc-2-db1");
    expect(shell.calls("has_secret")).toEqual([]);
    expect(($(".tui-search input") as HTMLInputElement).value).toBe(" pi@db1:2222 ");
  });

  it("opens a local entry on a tap and a local shell titled Shell from the foot", async () => {
    const app = await renderApp(shell, catalogue(), EN);
    const notes = $$(".srow").find((r) => r.textContent?.includes("notes"))!;
    // jsdom has no pointer events: mouse events of those names carry the tap
    fireEvent(notes, new MouseEvent("pointerdown", { bubbles: true, button: 0, clientX: 10, clientY: 10 }));
    window.dispatchEvent(new MouseEvent("pointerup", { clientX: 11, clientY: 11 }));
    fireEvent.click($(".connect-foot .btn"));
    await settle();
    expect(app.store.getState().tabs.map((t) => t.title)).toEqual(["notes", "Shell"]);
    expect($(".srow .srow-glyph.connected")).not.toBeNull();
  });

  it("runs a right-click menu's item and closes, and closes on a click elsewhere", async () => {
    const app = await renderApp(shell, catalogue(), EN);
    const menuItems = () => texts(".tab-menu .item");
    const web = $$(".srow").find((r) => r.textContent?.includes("web"))!;
    fireEvent.contextMenu(web, { clientX: 5, clientY: 5 });
    expect(menuItems()).toEqual(["Connect", "Files (SFTP)", "Pin tab", "Edit", "Remove from group", "Delete"]);
    fireEvent.click($$(".tab-menu .item")[2]);
    expect(app.store.getState().settings?.pinnedServers).toContain("w");
    expect($(".tab-menu")).toBeNull();

    fireEvent.contextMenu($$(".group-head")[0], { clientX: 5, clientY: 5 });
    expect(menuItems()).toEqual(["Rename group", "Delete group"]);
    fireEvent.click(document.body);
    expect($(".tab-menu")).toBeNull();
  });

  it("switches to the rail and back", async () => {
    const app = await renderApp(shell, catalogue(), EN);
    fireEvent.click($$(".tui-head .tui-icon")[1]);
    expect($(".sidebar")).toBeNull();
    expect($$(".rail-srv")).toHaveLength(4);
    expect($(".rail-logo").title).toBe("\ud3bc\uce58\uae30 (Ctrl+B)");
    fireEvent.click($(".rail-logo"));
    expect(app.store.getState().sidebarMode).toBe("full");
    expect($(".sidebar.tui")).not.toBeNull();
  });
});

describe("tab bar", () => {
  it("has no content without tabs; shows, renames and lists tabs", async () => {
    const app = await renderApp(shell, catalogue(), EN);
    expect($(".toptabs.empty").childElementCount).toBe(0);
    const s = app.store.getState();
    s.openLocalTab("one");
    s.openLocalTab("two");
    await settle();
    expect(texts(".ttab-title")).toEqual(["one", "two"]);
    fireEvent.pointerDown($$(".ttab")[0], { button: 2 });
    expect(app.store.getState().activeTabId).toBe(app.store.getState().tabs[0].id);
    fireEvent.doubleClick($$(".ttab-title")[0]);
    const input = $(".ttab-rename") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "   " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(texts(".ttab-title")).toEqual(["one", "two"]);
    fireEvent.doubleClick($$(".ttab-title")[1]);
    fireEvent.change($(".ttab-rename"), { target: { value: " renamed " } });
    fireEvent.keyDown($(".ttab-rename"), { key: "Enter" });
    expect(texts(".ttab-title")).toEqual(["one", "renamed"]);
    expect($(".ttab-more").title).toBe("2 sessions");
    fireEvent.click($(".ttab-more"));
    expect(texts(".ttab-list-name")).toEqual(["one", "renamed"]);
    fireEvent.mouseDown(document.body);
    expect($(".ttab-list")).toBeNull();
  });

  it("disables pinning a quick-connect tab and the close items that do not apply", async () => {
    const app = await renderApp(shell, catalogue(), EN);
    app.store.getState().openSshTab(sshEntry("adhoc-1-h", "pi@h", { host: "h" }), "pw");
    await settle();
    fireEvent.contextMenu($(".ttab"), { clientX: 20, clientY: 10 });
    const items = $$(".tab-menu .item");
    const pin = items.find((b) => b.textContent === "Pin tab") as HTMLButtonElement;
    expect(pin.disabled).toBe(true);
    expect(pin.title).toBe("Only saved servers can be pinned");
    expect((items.find((b) => b.textContent === "Close others") as HTMLButtonElement).disabled).toBe(true);
    expect((items.find((b) => b.textContent === "Close tabs to the right") as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("command palette", () => {
  it("filters, moves the selection without wrapping and runs the selected item after closing", async () => {
    const app = await renderApp(shell, catalogue(), EN);
    app.store.getState().togglePalette(true);
    await settle();
    const input = $(".palette-input");
    fireEvent.change(input, { target: { value: "ctrl+" } });
    expect(texts(".palette-item .palette-hint")).toEqual([
      "Ctrl+T",
      "Ctrl+,",
      "Ctrl+Shift+\\",
      "Ctrl+Shift+D",
      "Ctrl+B",
      "Ctrl+Shift+A",
    ]);
    fireEvent.keyDown(input, { key: "ArrowUp" });
    expect($(".palette-item.active .palette-label").textContent).toBe("New local shell");
    for (let i = 0; i < 9; i++) fireEvent.keyDown(input, { key: "ArrowDown" });
    expect($(".palette-item.active .palette-label").textContent).toBe("Jump to waiting agent");
    fireEvent.change(input, { target: { value: "web.exam" } });
    expect(texts(".palette-label")).toEqual(["Connect: web"]);
    fireEvent.change(input, { target: { value: "no such thing" } });
    expect($(".palette-empty").textContent).toBe("No matches");
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.change(input, { target: { value: "new local" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await settle();
    expect(app.store.getState().paletteOpen).toBe(false);
    expect(app.store.getState().tabs.map((t) => t.title)).toEqual(["Shell"]);
  });

  it("sends a snippet ending in CR to the active session, or says there is none", async () => {
    const app = await renderApp(shell, catalogue(), EN);
    app.store.getState().togglePalette(true);
    await settle();
    fireEvent.click($$(".palette-item").find((b) => b.textContent?.includes("greet"))!);
    expect(toast()).toBe("No connected session.");
    app.store.getState().openLocalTab("Shell");
    await settle();
    app.store.getState().togglePalette(true);
    await settle();
    fireEvent.click($$(".palette-item").find((b) => b.textContent?.includes("greet"))!);
    await settle();
    expect(typed()).toContainEqual(["s1", "echo hi\r"]);
  });

  it("names a transcript after the tab with the UTC date", async () => {
    const { transcriptFileName, snippetHint } = await import("./palette/items");
    expect(transcriptFileName("a/b:c", new Date("2025-01-31T15:30:00Z"))).toBe("korvalin-a_b_c-2025-01-31.txt");
    expect(transcriptFileName('x\\*?"<>|', new Date("2025-02-01T00:30:00+09:00"))).toBe(
      "korvalin-x_______-2025-01-31.txt",
    );
    expect(snippetHint("x".repeat(41))).toBe("x".repeat(40) + "\u2026");
    expect(snippetHint("x".repeat(40))).toBe("x".repeat(40));
  });
});

describe("status bar", () => {
  it("describes the active pane and tolerates usage commands that fail", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const app = await renderApp(shell, catalogue(), EN, { usage_today: () => Promise.reject("not implemented") });
    expect($(".status-left .status-muted").textContent).toBe("no active session");
    app.store.getState().openLocalTab("Shell");
    await settle();
    const tab = app.store.getState().tabs[0];
    app.store.getState().setPane(tab.id, tab.activePaneId, { cols: 80, rows: 24, cwd: "/srv/app" });
    await vi.advanceTimersByTimeAsync(3000);
    expect($(".status-badge").className).toBe("status-badge connected");
    expect(texts(".status-right .status-item")).toEqual([
      "/srv/app",
      "OFF",
      "\u2b06",
      "80\u00d724",
      "UTF-8",
      "shell",
      "Ctrl+K",
    ]);
    expect(shell.calls("usage_today")).toHaveLength(1);
  });

  it("asks whether a password entry has a stored secret once per run, and learns one stored in the prompt", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const pw = sshEntry("p", "pw", { auth: "password" });
    const fresh = sshEntry("q", "fresh", { auth: "password" });
    const app = await renderApp(shell, config([pw, fresh]), EN, {
      has_secret: (a) => a.serverId === "p",
      ssh_connect: () => "ssh-1",
      set_secret: () => null,
      usage_remote: () => ({ found: false }),
    });
    app.store.getState().openSshTab(pw, "typed");
    app.store.getState().openPasswordPrompt(fresh);
    await settle();
    fireEvent.click(screen.getByLabelText(/Save this password/));
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "secret" } });
    fireEvent.click(screen.getByText("Connect"));
    await settle();
    await vi.advanceTimersByTimeAsync(15_000 + 3 * 300_000);
    expect(shell.calls("has_secret")).toEqual([{ serverId: "p" }]);
    expect(shell.calls("usage_remote")).toHaveLength(8); // both entries, four polls
  });

  it("opens a saved entry's forward on the loopback address", async () => {
    const cfg = config([
      sshEntry("f", "fw", { forwards: [{ localPort: 8080, remoteHost: "localhost", remotePort: 80 }] }),
    ]);
    const app = await renderApp(shell, cfg, EN, { "plugin:opener|open_url": () => null, ssh_connect: () => "f1" });
    app.store.getState().openSshTab(cfg.servers[0]);
    await settle();
    expect($(".fwd-chip").title).toBe("localhost:8080 \u2192 localhost:80");
    fireEvent.click($(".fwd-chip"));
    await settle();
    expect(shell.calls("plugin:opener|open_url")).toEqual([{ url: "http://127.0.0.1:8080" }]);
  });

  it("refuses a picked name with control characters before uploading, and types an uploaded path quoted", async () => {
    const picks = ["/tmp/evil\nname.png", "/tmp/my shot.png"];
    const app = await renderApp(shell, catalogue(), EN, {
      "plugin:dialog|open": () => picks.shift() ?? null,
      upload_local_image: (args) => args.path,
    });
    app.store.getState().openLocalTab("Shell");
    await settle();
    fireEvent.click($(".paste-pick"));
    await settle();
    expect(shell.calls("upload_local_image")).toEqual([]);
    expect(toast()).toBe("the file name holds control characters");
    fireEvent.click($(".paste-pick"));
    await settle();
    expect(shell.calls("upload_local_image")).toEqual([{ path: "/tmp/my shot.png" }]);
    expect(typed()).toContainEqual(["s1", "'/tmp/my shot.png' "]);
  });
});
