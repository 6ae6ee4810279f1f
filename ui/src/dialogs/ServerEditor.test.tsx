// The server editor against the fake window shell: headings and the kind switch, field rules, the startup
// presets, and the save with its secret.
import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { config, localEntry, sshEntry } from "../test/fixtures";
import { settle } from "../test/flush";
import { renderApp } from "../test/harness";
import type { Server } from "../types";
import { EN, toast, setUpWindowTests, shell } from "../test/windowSuite";

setUpWindowTests();

const heading = () => document.querySelector(".modal h2")?.textContent;
const type = (label: string | RegExp, value: string) =>
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
const click = (text: string) => fireEvent.click(screen.getByRole("button", { name: text }));
const cmds = () => shell.invokes.map((r) => r.cmd).filter((c) => !c.startsWith("plugin:window"));

/** The app with save_server answering the record with a new id, and the editor opened on `entry`. */
async function openEditor(entry?: Server, servers: Server[] = []) {
  const app = await renderApp(shell, config(servers), EN, {
    save_server: (args) => ({ ...(args.server as Server), id: (args.server as Server).id || "new-id" }),
    set_secret: () => null,
  });
  app.store.getState().openEditor(entry);
  await settle();
  shell.invokes.length = 0;
  return app;
}

describe("headings and the kind switch", () => {
  it("switches a new entry's kind alone, keeping what was typed", async () => {
    const app = await openEditor();
    expect(heading()).toBe("New server");
    type("Name", "proj");
    type("Host", "10.0.0.1");
    click("Local folder");
    expect(heading()).toBe("New local folder");
    expect(screen.queryByLabelText("Host")).toBeNull();
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("proj");
    expect(screen.getByRole("button", { name: "Local folder" }).className).toContain("active");
    type("Folder path", "/srv/proj");
    click("Save");
    await settle();
    expect(shell.calls("save_server")[0].server).toMatchObject({
      kind: "local",
      name: "proj",
      host: "10.0.0.1",
      path: "/srv/proj",
    });
    expect(app.store.getState().editing).toBeNull();
  });

  it("shows no kind switch for a saved entry, and a jump list without itself, local entries or unsaved ones", async () => {
    const me = sshEntry("me", "self");
    await openEditor(me, [sshEntry("a", "edge"), me, localEntry("l", "proj"), sshEntry("", "unsaved")]);
    expect(heading()).toBe("Edit server");
    expect(document.querySelector(".kind-toggle")).toBeNull();
    const options = [...(screen.getByLabelText("Jump host (bastion)") as HTMLSelectElement).options].map((o) => o.text);
    expect(options).toEqual(["Direct (no jump)", "edge (dev@edge.example)"]);
  });

  it("shows a jump to an entry that is gone as no jump, and saves none", async () => {
    await openEditor(sshEntry("me", "self", { jump: "deleted" }), [sshEntry("a", "edge")]);
    expect((screen.getByLabelText("Jump host (bastion)") as HTMLSelectElement).value).toBe("");
    click("Save");
    await settle();
    expect(shell.calls("save_server")[0].server).toMatchObject({ id: "me", jump: null });
  });

  it("turns to another entry opened while it is shown, and its save closes it", async () => {
    const app = await openEditor(sshEntry("a", "alpha"));
    type("Host", "typed.example");
    app.store.getState().openEditor();
    await settle();
    expect(heading()).toBe("New server");
    expect((screen.getByLabelText("Host") as HTMLInputElement).value).toBe("");
    type("Host", "10.0.0.2");
    type("User", "ops");
    click("Save");
    await settle();
    expect(shell.calls("save_server").map((c) => (c.server as Server).host)).toEqual(["10.0.0.2"]);
    expect(app.store.getState().editing).toBeNull();
    expect(document.querySelector(".modal")).toBeNull();
  });

  it("titles a saved local entry as a local folder", async () => {
    await openEditor(localEntry("l", "proj"));
    expect(heading()).toBe("Edit local folder");
  });
});

describe("fields", () => {
  it("puts 22 back in a cleared or zero port at once, and passes other numbers on", async () => {
    await openEditor();
    const port = screen.getByLabelText("Port") as HTMLInputElement;
    type("Port", "");
    expect(port.value).toBe("22");
    type("Port", "0");
    expect(port.value).toBe("22");
    type("Port", "70000");
    expect(port.value).toBe("70000");
  });

  it("stores null for the direct jump choice and the empty text for a cleared group", async () => {
    await openEditor(sshEntry("me", "self", { folder: "Prod", jump: "a" }), [sshEntry("a", "edge")]);
    type("Group", "");
    fireEvent.change(screen.getByLabelText("Jump host (bastion)"), { target: { value: "" } });
    click("Save");
    await settle();
    expect(shell.calls("save_server")[0].server).toMatchObject({ folder: "", jump: null });
  });

  it("adds, edits and deletes forward rows, and saves only complete ones", async () => {
    await openEditor(sshEntry("me", "self"));
    click("+ Add forward");
    click("+ Add forward");
    const rows = () => [...document.querySelectorAll(".fwd-row")];
    expect(rows()).toHaveLength(2);
    const inputs = (i: number) => rows()[i].querySelectorAll("input");
    fireEvent.change(inputs(0)[0], { target: { value: "5173" } });
    fireEvent.change(inputs(0)[2], { target: { value: "5173" } });
    fireEvent.change(inputs(1)[0], { target: { value: "8080" } });
    expect((inputs(1)[2] as HTMLInputElement).value).toBe("");
    click("+ Add forward");
    fireEvent.click(rows()[2].querySelector("button")!);
    expect(rows()).toHaveLength(2);
    click("Save");
    await settle();
    expect(shell.calls("save_server")[0].server).toMatchObject({
      forwards: [{ localPort: 5173, remoteHost: "127.0.0.1", remotePort: 5173 }],
    });
  });

  it("fills the path from the folder picker, and the name only when it is empty", async () => {
    let answer: unknown = "/home/dev/app";
    const app = await openEditor(localEntry("", ""));
    shell.handle("plugin:dialog|open", () => answer);
    click("Browse…");
    await settle();
    expect(shell.calls("plugin:dialog|open")[0]).toEqual({
      options: { directory: true, multiple: false, title: "Choose a folder to open" },
    });
    expect((screen.getByLabelText("Folder path") as HTMLInputElement).value).toBe("/home/dev/app");
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("app");
    answer = "/home/dev/other";
    click("Browse…");
    await settle();
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("app");
    answer = null;
    click("Browse…");
    shell.handle("plugin:dialog|open", () => {
      throw "dialog failed";
    });
    click("Browse…");
    await settle();
    expect((screen.getByLabelText("Folder path") as HTMLInputElement).value).toBe("/home/dev/other");
    expect(app.store.getState().editing).not.toBeNull();
  });

  it("uses a Linux path as the local folder's placeholder", async () => {
    await openEditor(localEntry("", ""));
    expect(screen.getByLabelText("Folder path").getAttribute("placeholder")).toMatch(/^\/home\//);
  });
});

describe("startup presets", () => {
  it("lists five commands for a local entry and eight for SSH; a pick replaces the text and closes the menu", async () => {
    await openEditor();
    type("Startup command", "vim");
    fireEvent.click(screen.getByTitle("Quick commands"));
    expect(document.querySelectorAll(".startup-item")).toHaveLength(8);
    fireEvent.click(screen.getByText("tmux + Claude (recommended)"));
    expect((screen.getByLabelText("Startup command") as HTMLInputElement).value).toBe("tmux new -A -s main claude");
    expect(document.querySelector(".startup-menu")).toBeNull();
    click("Local folder");
    fireEvent.click(screen.getByTitle("Quick commands"));
    expect([...document.querySelectorAll(".startup-pick code")].map((c) => c.textContent)).toEqual([
      "claude",
      "claude --continue",
      "codex",
      "gemini",
      "aider",
    ]);
  });

  it("shows one help text at a time and closes on a press outside the field", async () => {
    await openEditor();
    fireEvent.click(screen.getByTitle("Quick commands"));
    const helps = () => [...document.querySelectorAll<HTMLButtonElement>(".startup-help")];
    fireEvent.click(helps()[0]);
    fireEvent.click(helps()[1]);
    expect(document.querySelectorAll(".startup-help-text")).toHaveLength(1);
    expect(helps()[1].className).toContain("active");
    fireEvent.click(helps()[1]);
    expect(document.querySelectorAll(".startup-help-text")).toHaveLength(0);
    fireEvent.mouseDown(screen.getByLabelText("Host"));
    expect(document.querySelector(".startup-menu")).toBeNull();
  });
});

describe("saving", () => {
  it("refuses missing required fields with a toast and sends nothing", async () => {
    await openEditor();
    type("Host", "h");
    click("Save");
    await settle();
    expect(toast()).toBe("Host and user are required.");
    click("Local folder");
    click("Save");
    await settle();
    expect(toast()).toBe("Please choose a folder.");
    expect(shell.calls("save_server")).toEqual([]);
  });

  it("stores a typed password once, under the id the save returned, before the reload", async () => {
    const app = await openEditor();
    type("Host", "h");
    type("User", "u");
    fireEvent.change(screen.getByLabelText("Auth"), { target: { value: "password" } });
    type("Password", "s3cret");
    click("Save");
    await settle();
    expect(cmds()).toEqual(["save_server", "set_secret", "load_config"]);
    expect(shell.calls("set_secret")).toEqual([{ serverId: "new-id", secret: "s3cret" }]);
    expect(JSON.stringify(shell.calls("save_server"))).not.toContain("s3cret");
    expect(app.store.getState().editing).toBeNull();
  });

  it("sends no secret for a blank field, nor one typed for a login method the entry no longer has", async () => {
    await openEditor(sshEntry("e", "x", { auth: "password" }));
    click("Save");
    await settle();
    await openEditor(sshEntry("e", "x", { auth: "password" }));
    type("Password", "typed-for-password");
    fireEvent.change(screen.getByLabelText("Auth"), { target: { value: "agent" } });
    expect(screen.queryByLabelText("Password")).toBeNull();
    click("Save");
    await settle();
    expect(shell.calls("save_server")).toHaveLength(1);
    expect(shell.calls("set_secret")).toEqual([]);
  });

  it("shows a refused save, stays open with its contents, and a repeated save after a late failure updates the stored entry", async () => {
    const app = await openEditor();
    type("Host", "h");
    type("User", "u");
    type("Port", "70000");
    shell.handle("save_server", () => {
      throw "invalid args `server` for command `save_server`: port out of range";
    });
    click("Save");
    await settle();
    expect(toast()).toBe("Save failed: invalid args `server` for command `save_server`: port out of range");
    expect((screen.getByLabelText("Host") as HTMLInputElement).value).toBe("h");
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(false);

    shell.handle("save_server", (args) => ({
      ...(args.server as Server),
      id: (args.server as Server).id || "stored-1",
    }));
    shell.handle("set_secret", () => {
      throw "keyring locked";
    });
    type("Port", "22");
    fireEvent.change(screen.getByLabelText("Auth"), { target: { value: "password" } });
    type("Password", "pw");
    click("Save");
    await settle();
    expect(toast()).toBe("Save failed: keyring locked");
    expect(heading()).toBe("Edit server");
    shell.handle("set_secret", () => null);
    click("Save");
    await settle();
    expect(shell.calls("save_server").map((a) => (a.server as Server).id)).toEqual(["", "", "stored-1"]);
    expect(shell.calls("set_secret").at(-1)).toEqual({ serverId: "stored-1", secret: "pw" });
    expect(app.store.getState().editing).toBeNull();
  });

  it("disables the save button while a save runs", async () => {
    await openEditor(sshEntry("e", "x"));
    let answer!: (v: unknown) => void;
    shell.handle("save_server", (args) => new Promise((r) => (answer = () => r(args.server))));
    click("Save");
    await settle();
    expect((screen.getByRole("button", { name: "Saving…" }) as HTMLButtonElement).disabled).toBe(true);
    answer(null);
    await settle();
    expect(document.querySelector(".modal")).toBeNull();
  });
});

describe("closing", () => {
  it("closes on Cancel and on the backdrop, not on a click inside nor on Enter or Escape", async () => {
    const app = await openEditor(sshEntry("e", "x"));
    fireEvent.mouseDown(document.querySelector(".modal")!);
    fireEvent.click(document.querySelector(".modal")!);
    fireEvent.keyDown(screen.getByLabelText("Host"), { key: "Enter" });
    fireEvent.keyDown(screen.getByLabelText("Host"), { key: "Escape" });
    await settle();
    expect(app.store.getState().editing).not.toBeNull();
    expect(shell.calls("save_server")).toEqual([]);
    const backdrop = document.querySelector(".modal-backdrop")!;
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    expect(app.store.getState().editing).toBeNull();
    app.store.getState().openEditor();
    await settle();
    click("Cancel");
    expect(app.store.getState().editing).toBeNull();
  });
});
