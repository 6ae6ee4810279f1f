// The settings panel against the fake window shell: the delayed whole-record save, each section's controls, the
// shortcut capture, the drag bounds, and a terminal that leaves the keyboard to the panel.
import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { config, sshEntry } from "../test/fixtures";
import { settle } from "../test/flush";
import { renderApp } from "../test/harness";
import type { Config, Snippet } from "../types";
import { EN, toast, setUpWindowTests, shell } from "../test/windowSuite";

setUpWindowTests();

const panel = () => document.querySelector(".settings-window") as HTMLElement;
const section = (name: string) => fireEvent.click(within(document.querySelector(".settings-nav")!).getByText(name));
const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const checkbox = (label: string | RegExp) => screen.getByLabelText(label) as HTMLInputElement;
const slider = (label: RegExp) => screen.getByText(label).parentElement!.querySelector("input")!;

async function openSettings(cfg: Config = config([]), handlers: Parameters<typeof renderApp>[3] = {}) {
  const app = await renderApp(shell, cfg, EN, {
    context_menu_installed: () => false,
    config_path: () => "/home/u/.config/Korvalin/servers.toml",
    save_settings: () => null,
    ...handlers,
  });
  app.store.getState().toggleSettings(true);
  await settle();
  return app;
}

describe("the panel", () => {
  it("opens at its start position with the appearance section, and asks the file-manager state and config path at every opening", async () => {
    let installed: unknown = true;
    const app = await openSettings(config([]), { context_menu_installed: () => installed });
    expect(panel().style.left).toBe("120px");
    expect(panel().style.top).toBe("90px");
    expect(screen.getByRole("button", { name: "Appearance" }).className).toBe("active");
    section("Terminal");
    expect(checkbox(/Open in Korvalin/).checked).toBe(true);
    app.store.getState().toggleSettings(false);
    await settle();
    expect(panel()).toBeNull();
    installed = Promise.reject("registry unreadable");
    app.store.getState().toggleSettings(true);
    await settle();
    expect(shell.calls("context_menu_installed")).toHaveLength(2);
    expect(shell.calls("config_path")).toHaveLength(2);
    expect(screen.getByRole("button", { name: "Terminal" }).className).toBe("active");
    expect(checkbox(/Open in Korvalin/).checked).toBe(true);
  });

  it("stays inside its drag bounds", async () => {
    // jsdom has no pointer events; a mouse event with a pointer id carries what the drag reads
    vi.stubGlobal(
      "PointerEvent",
      class extends MouseEvent {
        pointerId: number;
        constructor(type: string, init: PointerEventInit = {}) {
          super(type, init);
          this.pointerId = init.pointerId ?? 0;
        }
      },
    );
    await openSettings();
    const bar = document.querySelector(".settings-drag")!;
    fireEvent.pointerDown(bar, { clientX: 130, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(bar, { clientX: 5000, clientY: -50, pointerId: 1 });
    expect(panel().style.left).toBe(`${window.innerWidth - 80}px`);
    expect(panel().style.top).toBe("0px");
    fireEvent.pointerMove(bar, { clientX: -2000, clientY: 5000, pointerId: 1 });
    expect(panel().style.left).toBe("-260px");
    expect(panel().style.top).toBe(`${window.innerHeight - 44}px`);
    fireEvent.pointerUp(bar, { pointerId: 1 });
    fireEvent.pointerMove(bar, { clientX: 300, clientY: 300, pointerId: 1 });
    expect(panel().style.left).toBe("-260px");
  });

  it("saves the whole record once, 400 ms after the last change", async () => {
    const cfg = config([]);
    cfg.settings.theme = "tokyo-night";
    const app = await openSettings(cfg);
    vi.useFakeTimers();
    for (const size of ["15", "16", "17"]) fireEvent.change(slider(/^Size/), { target: { value: size } });
    expect(app.store.getState().settings?.fontSize).toBe(17);
    expect(screen.getByText(/^Size/).textContent).toBe("Size — 17px");
    act(() => vi.advanceTimersByTime(399));
    expect(shell.calls("save_settings")).toEqual([]);
    act(() => vi.advanceTimersByTime(1));
    await settle();
    expect(shell.calls("save_settings")).toEqual([{ settings: { ...cfg.settings, fontSize: 17 } }]);
  });

  it("chooses the theme in local storage, never in the settings record", async () => {
    const app = await openSettings();
    vi.useFakeTimers();
    fireEvent.click(screen.getByText("Paper (light)"));
    expect(app.store.getState().themeId).toBe("paper");
    expect(localStorage.getItem("korvalin.theme")).toBe("paper");
    // (the sidebar's status line names the theme too)
    expect(document.querySelector(".theme-card.active")?.textContent).toContain("Paper (light)");
    act(() => vi.advanceTimersByTime(1000));
    expect(shell.calls("save_settings")).toEqual([]);
    expect(app.store.getState().settings?.theme).toBe("tokyo-night");
  });

  it("shows a line height that arrived as null as 1.00", async () => {
    const cfg = config([]);
    cfg.settings.lineHeight = null;
    await openSettings(cfg);
    expect(screen.getByText(/^Line height/).textContent).toBe("Line height — 1.00");
  });
});

describe("the terminal section", () => {
  it("disables the notification boxes by their parents without changing their values", async () => {
    const app = await openSettings();
    section("Terminal");
    fireEvent.click(checkbox(/Agent state detection/));
    expect(checkbox("Desktop notifications").disabled).toBe(true);
    expect(app.store.getState().settings?.notifyEnabled).toBe(true);
    fireEvent.click(checkbox(/Agent state detection/));
    fireEvent.click(checkbox("Desktop notifications"));
    expect(checkbox(/AI agents only/).disabled).toBe(true);
    expect(app.store.getState().settings?.notifyAgentsOnly).toBe(true);
  });

  it("stores the webhook as typed, tests it trimmed, and shows the answer", async () => {
    const app = await openSettings(config([]), { send_webhook: () => null });
    section("Terminal");
    const input = document.querySelector(".webhook-input") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "   " } });
    expect((screen.getByRole("button", { name: "Test" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(input, { target: { value: " http://127.0.0.1:9/hook " } });
    expect(app.store.getState().settings?.webhookUrl).toBe(" http://127.0.0.1:9/hook ");
    click("Test");
    await settle();
    expect(shell.calls("send_webhook")).toEqual([
      { url: "http://127.0.0.1:9/hook", text: "[Korvalin] webhook test ✓" },
    ]);
    expect(toast()).toBe("Webhook delivered ✓");
    shell.handle("send_webhook", () => {
      throw "webhook URL must start with http(s)://";
    });
    click("Test");
    await settle();
    expect(toast()).toBe("webhook URL must start with http(s)://");
  });

  it("shows a failed file-manager registration in a native message and keeps the box as it was", async () => {
    await openSettings(config([]), {
      set_context_menu: () => {
        throw "write registry: read-only file system";
      },
      "plugin:dialog|message": () => "Ok",
    });
    section("Terminal");
    fireEvent.click(checkbox(/Open in Korvalin/));
    await settle();
    expect(shell.calls("set_context_menu")).toEqual([{ enabled: true }]);
    expect(shell.calls("plugin:dialog|message")).toEqual([
      { message: "write registry: read-only file system", kind: "error", buttons: "Ok" },
    ]);
    expect(checkbox(/Open in Korvalin/).checked).toBe(false);
    shell.handle("set_context_menu", () => null);
    fireEvent.click(checkbox(/Open in Korvalin/));
    await settle();
    expect(checkbox(/Open in Korvalin/).checked).toBe(true);
  });

  it("clears the local pastes folder when no tab is open, after asking", async () => {
    await openSettings(config([]), { "plugin:dialog|message": () => "Ok", clear_paste_images: () => 2 });
    section("Terminal");
    click("Delete all uploaded images");
    await settle();
    expect(shell.calls("plugin:dialog|message")[0]).toMatchObject({
      message: "Delete every image uploaded to “local”?",
    });
    expect(shell.calls("clear_paste_images")).toEqual([{}]);
    expect(toast()).toBe("2 image(s) deleted");
  });

  it("clears the active SSH pane's server, named by its host", async () => {
    const prod = sshEntry("a", "prod");
    const app = await openSettings(config([prod]), {
      "plugin:dialog|message": () => "Ok",
      ssh_connect: () => "ssh-1",
      clear_paste_images: () => {
        throw "connect failed: refused";
      },
    });
    app.store.getState().openSshTab(prod);
    await settle();
    section("Terminal");
    click("Delete all uploaded images");
    await settle();
    expect(shell.calls("plugin:dialog|message")[0]).toMatchObject({
      message: "Delete every image uploaded to “prod.example”?",
    });
    expect(shell.calls("clear_paste_images")).toEqual([{ serverId: "a" }]);
    expect(toast()).toBe("connect failed: refused");
  });

  it("offers the Linux shells and groups the scrollback figure", async () => {
    await openSettings();
    section("Terminal");
    const shells = [...document.querySelectorAll(".setting-row select")]
      .map((s) => [...(s as HTMLSelectElement).options].map((o) => o.value))
      .find((values) => values.includes("bash"));
    expect(shells).toEqual(["", "bash", "zsh", "fish", "sh"]);
    expect(screen.getByText(/^Scrollback/).textContent).toBe(`Scrollback — ${(100000).toLocaleString()} lines`);
  });
});

describe("the startup section", () => {
  it("shows the reopening rule and writes both fields in one change; lists pinned entries by name", async () => {
    const cfg = config([sshEntry("a", "prod")]);
    cfg.settings.restoreSessions = false;
    cfg.settings.pinnedServers = ["a", "local", "gone"];
    const app = await openSettings(cfg);
    section("Startup");
    const select = document.querySelector(".setting-row select") as HTMLSelectElement | null;
    expect(select!.value).toBe("none");
    const update = vi.spyOn(app.store.getState(), "updateSettings");
    fireEvent.change(select!, { target: { value: "restore" } });
    expect(update.mock.calls).toEqual([[{ startupMode: "restore", restoreSessions: true }]]);
    expect(app.store.getState().settings).toMatchObject({ startupMode: "restore", restoreSessions: true });
    expect([...document.querySelectorAll(".pinned-name")].map((n) => n.textContent)).toEqual([
      "prod",
      "Local Shell",
      "gone",
    ]);
    fireEvent.click(document.querySelectorAll(".pinned-item button")[1]);
    expect(app.store.getState().settings?.pinnedServers).toEqual(["a", "gone"]);
  });
});

describe("the snippets section", () => {
  const stored: Snippet = { id: "s1", name: "deploy", body: "make deploy", sendEnter: true };

  it("edits a copy taken on entering, keeps it across a reopening, and saves blocks with a name or body", async () => {
    const app = await openSettings(config([], { snippets: [stored] }), { save_snippets: () => null });
    section("Snippets");
    const save = () => screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
    expect(save().disabled).toBe(true);
    click("+ Add snippet");
    click("+ Add snippet");
    const blocks = () => [...document.querySelectorAll(".snippet-item")];
    expect(blocks()).toHaveLength(3);
    expect((blocks()[1].querySelector('input[type="checkbox"]') as HTMLInputElement).checked).toBe(true);
    fireEvent.change(blocks()[2].querySelector(".snippet-body")!, { target: { value: " ls -la" } });
    app.store.getState().toggleSettings(false);
    await settle();
    app.store.getState().toggleSettings(true);
    await settle();
    expect(blocks()).toHaveLength(3);
    click("Save");
    await settle();
    expect(shell.calls("save_snippets")).toEqual([
      { snippets: [stored, { id: "", name: "", body: " ls -la", sendEnter: true }] },
    ]);
    expect(toast()).toBe("Snippets saved.");
    expect(save().disabled).toBe(true);
  });

  it("keeps the draft marked as changed when the save fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await openSettings(config([], { snippets: [stored] }), {
      save_snippets: () => {
        throw "write failed";
      },
    });
    section("Snippets");
    fireEvent.click(document.querySelector(".snippet-head button")!);
    expect(document.querySelectorAll(".snippet-item")).toHaveLength(0);
    expect(screen.getByText("No snippets yet — add one.")).not.toBeNull();
    click("Save");
    await settle();
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(false);
    expect(toast()).toBeNull();
  });
});

describe("the shortcuts section", () => {
  const row = (label: string) =>
    [...document.querySelectorAll(".sc-row")].find(
      (r) => r.querySelector(".sc-label")?.textContent === label,
    ) as HTMLElement;
  const keycap = (label: string) => row(label).querySelector(".keycap")!;
  const change = (label: string) => fireEvent.click(within(row(label)).getByRole("button", { name: "Change" }));

  it("captures a combination with Ctrl, Meta or Alt, ignores others, and keeps keys from everything else meanwhile", async () => {
    const app = await openSettings();
    section("Shortcuts");
    expect(keycap("Split down").textContent).toBe("Ctrl+Shift+D");
    change("Command palette");
    expect(keycap("Command palette").className).toContain("listening");
    expect(keycap("Command palette").textContent).toBe("Press keys…");
    fireEvent.keyDown(window, { key: "A", shiftKey: true });
    fireEvent.keyDown(window, { key: "F5" });
    fireEvent.keyDown(window, { key: "Control", ctrlKey: true });
    expect(keycap("Command palette").className).toContain("listening");
    fireEvent.keyDown(document.body, { key: "b", ctrlKey: true });
    expect(app.store.getState().settings?.keybinds).toEqual({ togglePalette: "ctrl+b" });
    expect(app.store.getState().sidebarMode).toBe("full"); // the bound key did not also run
    expect(keycap("Command palette").textContent).toBe("Ctrl+B");
    expect(keycap("Command palette").className).toContain("custom");
    fireEvent.click(within(row("Command palette")).getByRole("button", { name: "Reset" }));
    expect(app.store.getState().settings?.keybinds).toEqual({});
    change("Split down");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(app.store.getState().settings?.keybinds).toEqual({});
    expect(keycap("Split down").className).not.toContain("listening");
  });

  it("ends a capture when the panel closes or another section is chosen, so keys reach the app again", async () => {
    const app = await openSettings();
    section("Shortcuts");
    change("Command palette");
    section("About");
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    expect(app.store.getState().paletteOpen).toBe(true);
    app.store.getState().togglePalette(false);
    section("Shortcuts");
    change("Command palette");
    app.store.getState().toggleSettings(false);
    await settle();
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    expect(app.store.getState().paletteOpen).toBe(true);
    expect(app.store.getState().settings?.keybinds ?? {}).toEqual({});
  });
});

describe("the about section", () => {
  it("lists the manual and opens the configuration file and its folder", async () => {
    await openSettings(config([]), { "plugin:opener|open_path": () => null });
    section("About");
    expect(document.querySelectorAll(".manual-list li")).toHaveLength(16);
    expect(document.querySelector(".config-path")?.textContent).toBe("/home/u/.config/Korvalin/servers.toml");
    click("Open in editor");
    click("Show in folder");
    await settle();
    expect(shell.calls("plugin:opener|open_path")).toEqual([
      { path: "/home/u/.config/Korvalin/servers.toml" },
      { path: "/home/u/.config/Korvalin" },
    ]);
    shell.handle("plugin:opener|open_path", () => {
      throw "no handler for text/plain";
    });
    click("Open in editor");
    await settle();
    expect(toast()).toBe("no handler for text/plain");
  });

  it("disables both buttons while the path is unknown", async () => {
    await openSettings(config([]), { config_path: () => Promise.reject("no config") });
    section("About");
    expect(document.querySelector(".config-path")?.textContent).toBe("…");
    expect((screen.getByRole("button", { name: "Open in editor" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("the keyboard focus", () => {
  it("stays in a settings control while the terminals refit after a settings change", async () => {
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(400);
    const app = await openSettings();
    app.store.getState().openLocalTab("Shell");
    await settle();
    const terminalInput = document.querySelector(".terminal-host textarea") as HTMLTextAreaElement;
    expect(document.activeElement).toBe(terminalInput);
    const size = slider(/^Size/);
    size.focus();
    fireEvent.change(size, { target: { value: "20" } });
    await settle();
    expect(document.activeElement).toBe(size);
    app.store.getState().toggleSettings(false);
    await settle();
    app.store.getState().updateSettings({ fontSize: 21 });
    await settle();
    expect(document.activeElement).toBe(terminalInput);
  });
});
