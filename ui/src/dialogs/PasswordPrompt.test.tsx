// The password prompt against the fake window shell: submit and cancel, the remembered save choice and its order
// before the tab opens, and no save for quick-connect entries.
import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { quickConnectEntry } from "../store/entries";
import { config, sshEntry } from "../test/fixtures";
import { settle } from "../test/flush";
import { renderApp } from "../test/harness";
import type { Server } from "../types";
import { EN, setUpWindowTests, shell } from "../test/windowSuite";

setUpWindowTests();

const db = sshEntry("p", "db", { auth: "password", host: "db.example", user: "ops", port: 2222 });
const field = () => screen.getByLabelText("Password") as HTMLInputElement;
const connectButton = () => screen.getByRole("button", { name: "Connect" }) as HTMLButtonElement;

async function prompt(entry: Server = db) {
  const app = await renderApp(shell, config([db]), EN, { ssh_connect: () => "ssh-1", set_secret: () => null });
  app.store.getState().openPasswordPrompt(entry);
  await settle();
  return app;
}

/** The prompt submitted with "hunter2" and the save choice ticked, its set_secret still unanswered. */
async function submitTickedWhileStoring() {
  const app = await prompt();
  let answer!: () => void;
  shell.handle("set_secret", () => new Promise<null>((r) => (answer = () => r(null))));
  fireEvent.click(screen.getByLabelText(/Save this password/));
  fireEvent.change(field(), { target: { value: "hunter2" } });
  fireEvent.click(connectButton());
  await settle();
  return { app, answer: () => answer() };
}

describe("the password prompt", () => {
  it("shows the entry, focuses an empty field and does nothing on Enter until a character is typed", async () => {
    const app = await prompt();
    expect(document.querySelector(".pw-modal h2")?.textContent).toBe("db");
    expect(document.querySelector(".pw-sub")?.textContent).toBe("ops@db.example:2222");
    expect(document.activeElement).toBe(field());
    expect(connectButton().disabled).toBe(true);
    fireEvent.keyDown(field(), { key: "Enter" });
    await settle();
    expect(app.store.getState().tabs).toEqual([]);
    fireEvent.change(field(), { target: { value: "x" } });
    expect(connectButton().disabled).toBe(false);
  });

  it("unticked: opens the tab with the password attached and stores nothing", async () => {
    const app = await prompt();
    fireEvent.change(field(), { target: { value: "hunter2" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    await settle();
    expect(shell.calls("set_secret")).toEqual([]);
    expect(shell.calls("ssh_connect")[0].params).toMatchObject({ serverId: "p", password: "hunter2" });
    expect(app.store.getState().passwordPrompt).toBeNull();
  });

  it("ticked: stores the password under the entry's id before the tab opens, and keeps the choice for the next opening", async () => {
    const { app, answer } = await submitTickedWhileStoring();
    expect(shell.calls("set_secret")).toEqual([{ serverId: "p", secret: "hunter2" }]);
    expect(app.store.getState().tabs).toEqual([]);
    answer();
    await settle();
    expect(app.store.getState().tabs).toHaveLength(1);

    app.store.getState().openPasswordPrompt(db);
    await settle();
    expect(field().value).toBe("");
    expect((screen.getByLabelText(/Save this password/) as HTMLInputElement).checked).toBe(true);
  });

  it("opens the tab even when storing fails", async () => {
    const app = await prompt();
    shell.handle("set_secret", () => {
      throw "keyring locked";
    });
    fireEvent.click(screen.getByLabelText(/Save this password/));
    fireEvent.change(field(), { target: { value: "pw" } });
    fireEvent.click(connectButton());
    await settle();
    expect(app.store.getState().tabs).toHaveLength(1);
    expect(app.store.getState().passwordPrompt).toBeNull();
  });

  it("cancels on Escape, Cancel and the backdrop, dropping the typed text", async () => {
    const app = await prompt();
    fireEvent.change(field(), { target: { value: "typed" } });
    fireEvent.keyDown(field(), { key: "Escape" });
    expect(app.store.getState().passwordPrompt).toBeNull();
    for (const close of [
      () => fireEvent.click(screen.getByRole("button", { name: "Cancel" })),
      () => {
        const backdrop = document.querySelector(".modal-backdrop")!;
        fireEvent.mouseDown(backdrop);
        fireEvent.click(backdrop);
      },
    ]) {
      app.store.getState().openPasswordPrompt(db);
      await settle();
      expect(field().value).toBe("");
      fireEvent.mouseDown(document.querySelector(".pw-modal")!);
      fireEvent.click(document.querySelector(".pw-modal")!);
      expect(app.store.getState().passwordPrompt).not.toBeNull();
      close();
      expect(app.store.getState().passwordPrompt).toBeNull();
    }
    expect(app.store.getState().tabs).toEqual([]);
    expect(shell.calls("set_secret")).toEqual([]);
  });

  it("opens no tab when cancelled while the password is being stored", async () => {
    const { app, answer } = await submitTickedWhileStoring();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    answer();
    await settle();
    expect(app.store.getState().tabs).toEqual([]);
    expect(shell.calls("ssh_connect")).toEqual([]);
  });

  it("asks for every saved tab of password entries in turn at start-up; Cancel moves on to the next", async () => {
    const other = sshEntry("q", "cache", { auth: "password" });
    const cfg = config([db, other]);
    cfg.settings.startupMode = "restore";
    const saved = [db, other, db].map((e) => ({ kind: "ssh", serverId: e.id, title: e.name }));
    const app = await renderApp(
      shell,
      cfg,
      { ...EN, "korvalin.tabs": JSON.stringify(saved) },
      {
        has_secret: () => false,
        ssh_connect: () => "ssh-1",
      },
    );
    const heading = () => document.querySelector(".pw-modal h2")?.textContent;
    expect(heading()).toBe("db");
    fireEvent.change(field(), { target: { value: "first" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    await settle();
    expect(heading()).toBe("cache");
    expect(field().value).toBe("");
    fireEvent.keyDown(field(), { key: "Escape" });
    await settle();
    expect(heading()).toBe("db");
    fireEvent.change(field(), { target: { value: "third" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    await settle();
    expect(document.querySelector(".pw-modal")).toBeNull();
    expect(shell.calls("ssh_connect").map((c) => (c.params as { password: string }).password)).toEqual([
      "first",
      "third",
    ]);
    expect(app.store.getState().tabs.map((t) => t.title)).toEqual(["db", "db \u00b72"]);
  });

  it("offers no save for a quick-connect entry, and stores nothing for it even with the choice ticked", async () => {
    const app = await prompt();
    fireEvent.click(screen.getByLabelText(/Save this password/));
    app.store.getState().closePasswordPrompt();
    const adhoc = quickConnectEntry({ user: "me", host: "10.0.0.5", port: 22 });
    app.store.getState().openPasswordPrompt(adhoc);
    await settle();
    expect(document.querySelector(".pw-modal h2")?.textContent).toBe("me@10.0.0.5");
    expect(screen.queryByLabelText(/Save this password/)).toBeNull();
    fireEvent.change(field(), { target: { value: "pw" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    await settle();
    expect(shell.calls("set_secret")).toEqual([]);
    expect(shell.calls("ssh_connect")[0].params).toMatchObject({ host: "10.0.0.5", password: "pw" });
  });
});
