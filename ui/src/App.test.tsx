// The application frame against the fake window shell: start-up chain, window-wide events, title, file drop,
// quit guard and the welcome screen's keys.
import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { config, localEntry, sshEntry } from "./test/fixtures";
import { settle } from "./test/flush";
import { renderApp } from "./test/harness";
import { droppedLocalTab, EN, toast, typed, setUpWindowTests, shell } from "./test/windowSuite";

setUpWindowTests();

describe("start-up", () => {
  it("reopens the pinned entries, then opens the command-line folder; a password entry asks when its check answers", async () => {
    const key = sshEntry("k", "prod");
    const pw = sshEntry("p", "db", { auth: "password" });
    const cfg = config([key, pw, localEntry("l", "api")]);
    cfg.settings.pinnedServers = ["p", "local", "k", "l", "gone"];
    let answerSecret!: (v: boolean) => void;
    let cwd: string | null = "/home/dev/proj";
    const app = await renderApp(shell, cfg, EN, {
      has_secret: () => new Promise((r) => (answerSecret = r)),
      ssh_connect: () => "ssh-1",
      take_initial_cwd: () => {
        const taken = cwd;
        cwd = null;
        return taken;
      },
    });
    expect(app.store.getState().tabs.map((t) => t.title)).toEqual(["Shell", "prod", "api", "proj"]);
    expect(shell.calls("local_connect").at(-1)?.params).toMatchObject({ cwd: "/home/dev/proj" });
    answerSecret(false);
    await settle();
    expect(app.store.getState().passwordPrompt?.id).toBe("p");
    expect(shell.title).toBe("proj \u2014 Korvalin");
  });

  it("stops at a configuration that cannot be read: welcome screen, no start folder, shells still open", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const app = await renderApp(shell, config([]), EN, {
      load_config: () => {
        throw "parse /x/servers.toml: bad";
      },
    });
    expect(errors).toHaveBeenCalledWith("loadConfig", "parse /x/servers.toml: bad");
    expect(shell.calls("take_initial_cwd")).toEqual([]);
    expect(document.querySelector(".welcome")).not.toBeNull();
    expect(app.store.getState().settings).toBeNull();
    fireEvent.keyDown(window, { key: "s" });
    await settle();
    expect(app.store.getState().tabs.map((t) => t.title)).toEqual(["Shell"]);
  });
});

describe("window-wide events and title", () => {
  it("opens a second launch's folder, and nothing for an empty one", async () => {
    const app = await renderApp(shell, config([]), EN);
    shell.emit("open-cwd", "/srv/www");
    shell.emit("open-cwd", "");
    await settle();
    expect(app.store.getState().tabs.map((t) => t.title)).toEqual(["www"]);
    expect(shell.calls("local_connect")[0].params).toMatchObject({ cwd: "/srv/www" });
  });

  it("shows a first host key in the current language", async () => {
    const app = await renderApp(shell, config([]), EN);
    shell.emit("ssh-first-key", { host: "prod.example", port: 22, fingerprint: "SHA256:abc" });
    await settle();
    expect(toast()).toBe("🔑 First connection to prod.example — host key fingerprint: SHA256:abc");
    app.store.getState().setLocale("ko");
    await settle();
    shell.emit("ssh-first-key", { host: "h", port: 22, fingerprint: "SHA256:x" });
    await settle();
    expect(toast()).toBe("🔑 h 첫 접속 — 호스트 키 지문: SHA256:x");
  });

  it("titles the window after the active tab", async () => {
    const app = await renderApp(shell, config([]), EN);
    expect(shell.title).toBe("Korvalin");
    const id = app.store.getState().openLocalTab("build");
    await settle();
    expect(shell.title).toBe("build \u2014 Korvalin");
    app.store.getState().closeTab(id);
    await settle();
    expect(shell.title).toBe("Korvalin");
  });
});

describe("file drop", () => {
  async function withLocalTab() {
    const app = await renderApp(shell, config([]), EN);
    app.store.getState().openLocalTab("Shell");
    await settle();
    shell.handle("upload_local_image", (a) => a.path);
    return app;
  }

  it("shows the overlay while dragging, with the pane it targets", async () => {
    await withLocalTab();
    shell.dragDrop({ type: "enter", paths: ["/a.png"], position: { x: 1, y: 1 } });
    await settle();
    expect(document.querySelector(".file-drop-target")?.textContent).toBe("Upload to local");
    shell.dragDrop({ type: "leave" });
    await settle();
    expect(document.querySelector(".file-drop-overlay")).toBeNull();
  });

  it.each([
    [[], "No files were dropped"],
    [["/notes.txt"], "Not an image file"],
  ])("reports %j", async (paths, message) => {
    await withLocalTab();
    shell.dragDrop({ type: "drop", paths, position: { x: 1, y: 1 } });
    await settle();
    expect(toast()).toBe(message);
    expect(shell.calls("upload_local_image")).toEqual([]);
  });

  it("needs a connected tab", async () => {
    await renderApp(shell, config([]), EN);
    shell.dragDrop({ type: "drop", paths: ["/a.png"], position: { x: 1, y: 1 } });
    await settle();
    expect(toast()).toBe("Open a connected tab first (drops go to the active tab's server)");
  });

  it("uploads the images in order, types their paths quoted for the shell, and counts them", async () => {
    await withLocalTab();
    shell.dragDrop({
      type: "drop",
      paths: ["/shots/a b.PNG", "/notes.txt", "/shots/c.jpeg"],
      position: { x: 1, y: 1 },
    });
    await settle();
    expect(shell.calls("upload_local_image")).toEqual([{ path: "/shots/a b.PNG" }, { path: "/shots/c.jpeg" }]);
    expect(typed()).toEqual([
      ["s1", "'/shots/a b.PNG' "],
      ["s1", "/shots/c.jpeg "],
    ]);
    expect(toast()).toBe("✔ Uploaded 2 image(s) · path inserted");
  });

  it("uploads to an SSH pane's server and stops at the first failure", async () => {
    const prod = sshEntry("k", "prod");
    const app = await renderApp(shell, config([prod]), EN);
    shell.handle("ssh_connect", () => "ssh-1");
    app.store.getState().openSshTab(prod);
    await settle();
    shell.handle("upload_local_image", () => {
      throw "create remote failed: permission denied";
    });
    shell.dragDrop({ type: "drop", paths: ["/a.png", "/b.png"], position: { x: 1, y: 1 } });
    await settle();
    expect(shell.calls("upload_local_image")).toEqual([{ serverId: "k", path: "/a.png" }]);
    expect(toast()).toBe("Upload failed: create remote failed: permission denied");
    expect(typed()).toEqual([]);
  });

  it("refuses a name with control characters before uploading it", async () => {
    await withLocalTab();
    shell.dragDrop({ type: "drop", paths: ["/ok.png", "/x\nrm -rf ~\n.png"], position: { x: 1, y: 1 } });
    await settle();
    expect(shell.calls("upload_local_image")).toEqual([{ path: "/ok.png" }]);
    expect(typed()).toEqual([["s1", "/ok.png "]]);
    expect(toast()).toBe("Upload failed: the file name holds control characters");
  });

  it("stands aside while a dialog holds the window, and works again once it is gone", async () => {
    await withLocalTab();
    expect(await shell.requestClose()).toBe("kept");
    await settle();
    shell.dragDrop({ type: "enter", paths: ["/a.png"], position: { x: 1, y: 1 } });
    shell.dragDrop({ type: "drop", paths: ["/a.png"], position: { x: 1, y: 1 } });
    await settle();
    expect(document.querySelector(".file-drop-overlay")).toBeNull();
    expect(shell.calls("upload_local_image")).toEqual([]);
    expect(typed()).toEqual([]);
    fireEvent.click(screen.getByText("Cancel"));
    shell.dragDrop({ type: "drop", paths: ["/a.png"], position: { x: 1, y: 1 } });
    await settle();
    expect(typed()).toEqual([["s1", "/a.png "]]);
  });

  it("shows its own message over the store's toast while both exist", async () => {
    vi.useFakeTimers();
    const app = await withLocalTab();
    app.store.getState().showToast("store toast", 10_000);
    await settle();
    expect(toast()).toBe("store toast");
    shell.dragDrop({ type: "drop", paths: ["/notes.txt"], position: { x: 1, y: 1 } });
    await settle();
    expect(toast()).toBe("Not an image file");
    await vi.advanceTimersByTimeAsync(3000);
    await settle();
    expect(toast()).toBe("store toast");
  });
});

describe("quitting", () => {
  it("asks while sessions are connected; Cancel keeps the window and Quit closes it", async () => {
    const app = await renderApp(shell, config([]), EN);
    app.store.getState().openLocalTab("A");
    app.store.getState().splitActive("row");
    await settle();
    expect(await shell.requestClose()).toBe("kept");
    await settle();
    expect(screen.getByText("2 session(s) still connected. Quit anyway?")).toBeTruthy();
    fireEvent.click(screen.getByText("Cancel"));
    expect(document.querySelector(".confirm-overlay")).toBeNull();
    expect(await shell.requestClose()).toBe("kept");
    await settle();
    fireEvent.click(screen.getByText("Quit"));
    await settle();
    expect(shell.destroyed).toBe(true);
    expect(shell.calls("ssh_disconnect")).toEqual([]);
  });

  it("closes at once when no session is connected", async () => {
    await droppedLocalTab();
    expect(await shell.requestClose()).toBe("destroyed");
  });

  it.each([
    ["with no session", false],
    ["after the quit confirmation", true],
  ])("saves a settings change still waiting before the window goes, %s", async (_, connected) => {
    const app = await renderApp(shell, config([]), EN, { save_settings: () => null });
    if (connected) app.store.getState().openLocalTab("A");
    await settle();
    app.store.getState().updateSettings({ fontSize: 19 });
    const closing = shell.requestClose();
    if (connected) {
      expect(await closing).toBe("kept");
      await settle();
      fireEvent.click(screen.getByText("Quit"));
    } else {
      expect(await closing).toBe("destroyed");
    }
    await settle();
    const cmds = shell.invokes.map((r) => r.cmd);
    expect(cmds.indexOf("save_settings")).toBeGreaterThan(-1);
    expect(cmds.indexOf("save_settings")).toBeLessThan(cmds.indexOf("plugin:window|destroy"));
    expect(shell.calls("save_settings")[0].settings).toMatchObject({ fontSize: 19 });
  });
});

describe("welcome screen keys", () => {
  it("N opens the editor on a new entry, S a local shell; nothing while the palette is open", async () => {
    const app = await renderApp(shell, config([]), EN);
    app.store.getState().togglePalette(true);
    await settle();
    fireEvent.keyDown(window, { key: "N" });
    expect(app.store.getState().editing).toBeNull();
    app.store.getState().togglePalette(false);
    await settle();
    fireEvent.keyDown(window, { key: "n", ctrlKey: true });
    expect(app.store.getState().editing).toBeNull();
    fireEvent.keyDown(window, { key: "N" });
    expect(app.store.getState().editing).toMatchObject({ id: "", kind: "ssh" });
    app.store.getState().closeEditor();
    await settle();
    fireEvent.keyDown(window, { key: "s" });
    await settle();
    expect(app.store.getState().tabs.map((t) => t.title)).toEqual(["Shell"]);
    // with a tab open the keys are the terminal's
    fireEvent.keyDown(window, { key: "s" });
    expect(app.store.getState().tabs).toHaveLength(1);
  });

  it("runs bound actions and tab digits from anywhere, and takes the keys from the page", async () => {
    const app = await renderApp(shell, config([]), EN);
    // fireEvent answers false when a listener prevented the key's default action
    expect(fireEvent.keyDown(window, { key: "t", ctrlKey: true })).toBe(false);
    fireEvent.keyDown(window, { key: "t", ctrlKey: true });
    await settle();
    expect(app.store.getState().tabs).toHaveLength(2);
    expect(fireEvent.keyDown(window, { key: "1", code: "Digit1", ctrlKey: true })).toBe(false);
    expect(app.store.getState().activeTabId).toBe(app.store.getState().tabs[0].id);
  });

  it("shows the brand and the four key hints", async () => {
    await renderApp(shell, config([]), EN);
    expect(document.querySelector(".welcome-word")?.textContent).toBe("KORVALIN");
    expect([...document.querySelectorAll(".welcome-hints .kc")].map((k) => k.textContent)).toEqual([
      "N server",
      "S shell",
      "^K Command palette",
      "^, Settings",
    ]);
    expect(document.querySelector('.logo-mark[aria-label="Korvalin"] #korv-logo-grad')).not.toBeNull();
  });
});
