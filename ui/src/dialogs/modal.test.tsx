// The modal layer against the fake window shell: while a dialog, the palette or the quit confirmation is shown the
// window's key bindings stand aside, Tab stays inside, the rest of the window is marked inert, and the keyboard
// goes back to the terminal that had it; text fields of the window keep the keyboard through a terminal refit.
import { fireEvent, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { config, sshEntry } from "../test/fixtures";
import { settle } from "../test/flush";
import { renderApp, type AppHarness } from "../test/harness";
import { EN, setUpWindowTests, shell } from "../test/windowSuite";

setUpWindowTests();

const db = sshEntry("p", "db", { auth: "password" });
const terminalInput = () => document.querySelector(".terminal-host textarea") as HTMLTextAreaElement;
const ctrlW = () => fireEvent.keyDown(document.activeElement ?? window, { key: "w", code: "KeyW", ctrlKey: true });
const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey });

beforeEach(() => {
  // a terminal fits (and takes the keyboard) only in a host with a height
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(400);
});

/** The window with one connected local tab whose terminal has the keyboard. */
async function withTerminal() {
  const app = await renderApp(shell, config([db]), EN, {
    sftp_connect: () => new Promise(() => {}),
    has_secret: () => true,
  });
  app.store.getState().openLocalTab("Shell");
  await settle();
  expect(document.activeElement).toBe(terminalInput());
  return app;
}

type Opening = [string, string, (app: AppHarness) => unknown, (app: AppHarness) => unknown];

const MODALS: Opening[] = [
  [
    "the password prompt",
    ".pw-modal",
    (a) => a.store.getState().openPasswordPrompt(db),
    () => fireEvent.click(screen.getByText("Cancel")),
  ],
  [
    "the server editor",
    ".modal",
    (a) => a.store.getState().openEditor(),
    () => fireEvent.click(screen.getByText("Cancel")),
  ],
  [
    "the file browser",
    ".sftp",
    (a) => a.store.getState().openSftp(db),
    () => fireEvent.click(document.querySelector(".sftp-close")!),
  ],
  [
    "the palette",
    ".palette",
    (a) => a.store.getState().togglePalette(true),
    () => fireEvent.keyDown(document.activeElement!, { key: "Escape" }),
  ],
  [
    "the quit confirmation",
    ".confirm-card",
    () => void shell.requestClose(),
    () => fireEvent.click(screen.getByText("Cancel")),
  ],
];

describe("a modal", () => {
  it.each(MODALS)("%s holds the keyboard and gives it back to the terminal", async (_, selector, open, close) => {
    const app = await withTerminal();
    open(app);
    await settle();
    const dialog = document.querySelector(selector)!;
    expect(dialog).not.toBeNull();
    expect(document.querySelector(".app")!.hasAttribute("inert")).toBe(true);
    ctrlW();
    fireEvent.keyDown(window, { key: "t", code: "KeyT", ctrlKey: true });
    await settle();
    expect(app.store.getState().tabs).toHaveLength(1);
    close(app);
    await settle();
    expect(document.querySelector(selector)).toBeNull();
    expect(document.querySelector(".app")!.hasAttribute("inert")).toBe(false);
    expect(document.activeElement).toBe(terminalInput());
    ctrlW();
    expect(app.store.getState().tabs).toHaveLength(0);
  });

  it("cycles Tab and Shift+Tab through its own controls", async () => {
    const app = await withTerminal();
    app.store.getState().openPasswordPrompt(db);
    await settle();
    const field = screen.getByLabelText("Password");
    expect(document.activeElement).toBe(field);
    tab(true); // the connect button is disabled while the field is empty: Cancel is the last control
    expect(document.activeElement).toBe(screen.getByText("Cancel"));
    tab();
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "x" } });
    tab(true);
    expect(document.activeElement).toBe(screen.getByText("Connect"));
  });

  it("covers the settings panel and ends its key capture", async () => {
    const app = await withTerminal();
    app.store.getState().toggleSettings(true);
    await settle();
    fireEvent.click(screen.getByText("Shortcuts"));
    fireEvent.click(screen.getAllByText("Change")[0]);
    await settle();
    expect(document.querySelector(".listening")).not.toBeNull();
    app.store.getState().openPasswordPrompt(db);
    await settle();
    expect(document.querySelector(".settings-window")!.hasAttribute("inert")).toBe(true);
    expect(document.querySelector(".listening")).toBeNull();
    fireEvent.keyDown(screen.getByLabelText("Password"), { key: "k", ctrlKey: true });
    expect(app.store.getState().settings?.keybinds).toEqual({});
  });

  it("leaves one below it inert until it goes", async () => {
    const app = await withTerminal();
    app.store.getState().openSftp(db);
    await settle();
    app.store.getState().openPasswordPrompt(db);
    await settle();
    const browser = () => document.querySelector(".sftp")!.parentElement!;
    expect(browser().hasAttribute("inert")).toBe(true);
    expect(document.querySelector(".pw-modal")!.parentElement!.hasAttribute("inert")).toBe(false);
    app.store.getState().closePasswordPrompt();
    await settle();
    expect(browser().hasAttribute("inert")).toBe(false);
  });
});

describe("a text field of the window", () => {
  const FIELDS: [string, (app: AppHarness) => HTMLElement][] = [
    ["the sidebar search", () => document.querySelector(".tui-search input") as HTMLElement],
    [
      "a tab rename",
      () => {
        fireEvent.doubleClick(document.querySelector(".ttab-title")!);
        return document.querySelector(".ttab-rename") as HTMLElement;
      },
    ],
    [
      "a new group's name",
      () => {
        fireEvent.contextMenu(document.querySelector(".server-list")!);
        fireEvent.click(screen.getByText("New group"));
        return document.querySelector(".group-name-input") as HTMLElement;
      },
    ],
  ];

  it.each(FIELDS)("%s keeps the keyboard while the terminals refit", async (_, focus) => {
    const app = await withTerminal();
    const field = focus(app);
    field.focus();
    await settle();
    expect(document.activeElement).toBe(field);
    app.store.getState().updateSettings({ fontSize: 16 });
    await settle();
    expect(document.activeElement).toBe(field);
  });
});
