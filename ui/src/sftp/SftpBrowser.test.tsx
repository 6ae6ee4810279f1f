// The file browser against the fake window shell: one connection per opening (a late answer is disconnected at
// once), listing and walking, the transfers through the native dialogs, folders, deletes and the edit status.
import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { config, sshEntry } from "../test/fixtures";
import { settle } from "../test/flush";
import { renderApp } from "../test/harness";
import type { SftpEntry } from "../types";
import { OVERSCAN_ROWS, ROW_HEIGHT_PX } from "./SftpList";
import { EN, setUpWindowTests, shell } from "../test/windowSuite";

setUpWindowTests();

const prod = sshEntry("a", "prod");
const dir = (path: string): SftpEntry => ({ name: path.split("/").pop()!, path, isDir: true, size: 0, mtime: 0 });
const file = (path: string, size = 1536): SftpEntry => ({
  name: path.split("/").pop()!,
  path,
  isDir: false,
  size,
  mtime: 0,
});

/** A remote tree: folder path -> its listing. */
const TREE: Readonly<Record<string, SftpEntry[]>> = {
  "/": [dir("/home")],
  "/home": [dir("/home/dev")],
  "/home/dev": [dir("/home/dev/src"), file("/home/dev/notes.txt"), file("/home/dev/a.bin", 1048576)],
  "/home/dev/src": [],
};

const status = () => document.querySelector(".sftp-status")?.textContent;
const names = () => [...document.querySelectorAll(".sftp-name")].map((n) => n.textContent);
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const row = (name: string) => screen.getByText(name).closest(".sftp-row")!;

/** The second press and click of a double click, then the double click itself. */
function doubleClickEnd(el: Element) {
  fireEvent.mouseDown(el, { detail: 2 });
  fireEvent.click(el, { detail: 2 });
  fireEvent.doubleClick(el, { detail: 2 });
}

/** A double click as a mouse makes it: two presses and clicks, then the double click. */
function doubleClick(el: Element) {
  fireEvent.mouseDown(el, { detail: 1 });
  fireEvent.click(el, { detail: 1 });
  doubleClickEnd(el);
}

async function browser(handlers: Parameters<typeof renderApp>[3] = {}) {
  let n = 0;
  const app = await renderApp(shell, config([prod]), EN, {
    sftp_connect: () => ({ id: `sftp-${++n}`, home: "/home/dev" }),
    sftp_list: (args) => {
      const listing = TREE[args.path as string];
      if (!listing) throw `read_dir failed: no such file`;
      return listing;
    },
    sftp_disconnect: () => null,
    ...handlers,
  });
  return app;
}

async function open(app: Awaited<ReturnType<typeof browser>>) {
  app.store.getState().openSftp(prod);
  await settle();
}

describe("opening and closing", () => {
  it("connects, lists home with sizes, and disconnects this opening's connection on close", async () => {
    const app = await browser();
    await open(app);
    expect(shell.calls("sftp_connect")).toEqual([{ serverId: "a" }]);
    expect(document.querySelector(".sftp-title")?.textContent).toBe("📁 prod");
    expect(document.querySelector(".sftp-path")?.textContent).toBe("/home/dev");
    expect(names()).toEqual(["src", "notes.txt", "a.bin"]);
    expect([...document.querySelectorAll(".sftp-size")].map((s) => s.textContent)).toEqual(["", "1.5 KB", "1.0 MB"]);
    expect(row("src").querySelector(".sftp-name")!.className).toBe("sftp-name dir");
    expect(status()).toBe("3 items");
    fireEvent.click(document.querySelector(".sftp-close")!);
    await settle();
    expect(shell.calls("sftp_disconnect")).toEqual([{ id: "sftp-1" }]);
    expect(document.querySelector(".sftp")).toBeNull();
  });

  it("disconnects at once a connection answered after the browser was closed, and keeps the actions off until the answer", async () => {
    const answers: ((v: unknown) => void)[] = [];
    const app = await browser({ sftp_connect: () => new Promise((r) => answers.push(r)) });
    await open(app);
    expect(status()).toBe("connecting…");
    for (const name of ["↑ Up", "⟳", "+ Folder", "⬆ Upload"]) expect(button(name).disabled).toBe(true);
    app.store.getState().closeSftp();
    await settle();
    answers[0]({ id: "late", home: "/" });
    await settle();
    expect(shell.calls("sftp_disconnect")).toEqual([{ id: "late" }]);
    expect(shell.calls("sftp_list")).toEqual([]);

    await open(app);
    expect(button("⬆ Upload").disabled).toBe(true);
    answers[1]({ id: "second", home: "/home/dev" });
    await settle();
    expect(button("⬆ Upload").disabled).toBe(false);
  });

  it("reports a failed connection with the literal prefix and stays without a connection", async () => {
    const app = await browser({
      sftp_connect: () => {
        throw "connection timed out (60s)";
      },
    });
    app.store.getState().setLocale("ko");
    await open(app);
    expect(document.querySelector(".sftp-empty")?.textContent).toBe("error: connection timed out (60s)");
    expect(button("⬆ 업로드").disabled).toBe(true);
  });

  it("closes on the backdrop but not on a click inside", async () => {
    const app = await browser();
    await open(app);
    fireEvent.mouseDown(document.querySelector(".sftp-list")!);
    fireEvent.click(document.querySelector(".sftp-list")!);
    expect(app.store.getState().sftpTarget).not.toBeNull();
    const backdrop = document.querySelector(".modal-backdrop")!;
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    expect(app.store.getState().sftpTarget).toBeNull();
  });
});

describe("walking the tree", () => {
  it("opens folders by name and double click, goes up to the root, and keeps the path on a failed listing", async () => {
    const app = await browser();
    await open(app);
    fireEvent.click(screen.getByText("src"));
    await settle();
    expect(document.querySelector(".sftp-path")?.textContent).toBe("/home/dev/src");
    expect(document.querySelector(".sftp-empty")?.textContent).toBe("0 items");
    fireEvent.click(button("↑ Up"));
    await settle();
    fireEvent.click(button("↑ Up"));
    await settle();
    expect(document.querySelector(".sftp-path")?.textContent).toBe("/home");
    fireEvent.click(button("↑ Up"));
    await settle();
    expect(document.querySelector(".sftp-path")?.textContent).toBe("/");
    expect(button("↑ Up").disabled).toBe(true);
    doubleClick(row("home"));
    await settle();
    expect(document.querySelector(".sftp-path")?.textContent).toBe("/home");
    fireEvent.click(button("↑ Up"));
    await settle();
    shell.handle("sftp_list", (args) => {
      if (args.path === "/") return [dir("/gone")];
      throw "read_dir failed: no such file";
    });
    fireEvent.click(button("⟳"));
    await settle();
    fireEvent.click(screen.getByText("gone"));
    await settle();
    expect(status()).toBe("error: read_dir failed: no such file");
    expect(document.querySelector(".sftp-path")?.textContent).toBe("/");
    expect(names()).toEqual(["gone"]);
  });

  it.each([
    ["a folder", [dir("/home/dev/src/deeper")]],
    ["a file", [file("/home/dev/src/main.py")]],
  ])(
    "acts once for a double click on a folder's name, even when the new listing has %s where it landed",
    async (_, listing) => {
      const app = await browser();
      await open(app);
      shell.handle("sftp_list", (args) => (args.path === "/home/dev/src" ? listing : TREE[args.path as string]));
      const lists = shell.calls("sftp_list").length;
      const nameAt = () => document.querySelector(".sftp-name")!;
      fireEvent.mouseDown(nameAt(), { detail: 1 });
      fireEvent.click(nameAt(), { detail: 1 });
      await settle(); // a fast link: the folder's listing is in before the second press
      doubleClickEnd(nameAt());
      await settle();
      expect(shell.calls("sftp_list").slice(lists)).toEqual([{ id: "sftp-1", path: "/home/dev/src" }]);
      expect(document.querySelector(".sftp-path")?.textContent).toBe("/home/dev/src");
      expect(shell.calls("sftp_edit_open")).toEqual([]);
    },
  );

  it("shows the latest listing asked for, and stays busy until every listing has answered", async () => {
    const app = await browser();
    await open(app);
    const answers: Record<string, () => void> = {};
    shell.handle(
      "sftp_list",
      (args) => new Promise((r) => (answers[args.path as string] = () => r(TREE[args.path as string]))),
    );
    fireEvent.click(screen.getByText("src"));
    fireEvent.click(button("↑ Up"));
    await settle();
    answers["/home"]();
    await settle();
    expect(document.querySelector(".sftp-path")?.textContent).toBe("/home");
    expect(button("⟳").disabled).toBe(true);
    answers["/home/dev/src"]();
    await settle();
    expect(document.querySelector(".sftp-path")?.textContent).toBe("/home");
    expect(names()).toEqual(["dev"]);
    expect(status()).toBe("1 items");
    expect(button("⟳").disabled).toBe(false);
  });

  it("draws only the rows in view of a folder of 100,000 files, and every one is reached by scrolling", async () => {
    const many = Array.from({ length: 100_000 }, (_, i) => file(`/big/f${i}`));
    const app = await browser({ sftp_list: () => many });
    await open(app);
    const list = document.querySelector(".sftp-list") as HTMLElement;
    const shown = 600 / ROW_HEIGHT_PX + OVERSCAN_ROWS; // the view's height before it is measured
    expect(document.querySelectorAll(".sftp-row")).toHaveLength(Math.ceil(shown));
    expect((list.querySelector(".sftp-rows") as HTMLElement).style.height).toBe(`${100_000 * ROW_HEIGHT_PX}px`);
    vi.spyOn(list, "scrollTop", "get").mockReturnValue(100_000 * ROW_HEIGHT_PX - 600);
    fireEvent.scroll(list);
    await settle();
    expect(names().at(-1)).toBe("f99999");
    expect(document.querySelectorAll(".sftp-row").length).toBeLessThan(2 * shown);
  });

  it("keeps the last path shown until the next opening's first listing", async () => {
    const app = await browser();
    await open(app);
    app.store.getState().closeSftp();
    await settle();
    shell.handle("sftp_connect", () => new Promise(() => {}));
    await open(app);
    expect(document.querySelector(".sftp-path")?.textContent).toBe("/home/dev");
    expect(names()).toEqual([]);
  });
});

describe("transfers", () => {
  it("downloads through the save dialog without relisting; a cancelled dialog does nothing", async () => {
    let choice: string | null = "/tmp/out/notes.txt";
    const app = await browser({ "plugin:dialog|save": () => choice, sftp_download: () => null });
    await open(app);
    const lists = shell.calls("sftp_list").length;
    fireEvent.click(row("notes.txt").querySelector('[title="Download"]')!);
    await settle();
    expect(shell.calls("plugin:dialog|save")[0]).toEqual({ options: { defaultPath: "notes.txt" } });
    expect(shell.calls("sftp_download")).toEqual([
      { id: "sftp-1", remote: "/home/dev/notes.txt", local: "/tmp/out/notes.txt" },
    ]);
    expect(status()).toBe("downloaded notes.txt");
    expect(shell.calls("sftp_list")).toHaveLength(lists);
    choice = null;
    fireEvent.click(row("notes.txt").querySelector('[title="Download"]')!);
    await settle();
    expect(shell.calls("sftp_download")).toHaveLength(1);
  });

  it("suggests a neutral name for a listed name that is a path, and isolates names in the list", async () => {
    const hostile = { ...file("/home/dev/x"), name: "../../.bashrc" };
    const app = await browser({ sftp_list: () => [hostile], "plugin:dialog|save": () => null });
    await open(app);
    expect(document.querySelector(".sftp-name bdi")?.textContent).toBe("../../.bashrc");
    fireEvent.click(document.querySelector('.sftp-row [title="Download"]')!);
    await settle();
    expect(shell.calls("plugin:dialog|save")).toEqual([{ options: { defaultPath: "download" } }]);
  });

  it("uploads the picked file into the current folder, relists, then reports; a failure shows its text", async () => {
    const app = await browser({ "plugin:dialog|open": () => "/home/me/pics/shot.png", sftp_upload: () => null });
    await open(app);
    fireEvent.click(button("⬆ Upload"));
    await settle();
    expect(shell.calls("plugin:dialog|open")[0]).toEqual({ options: { multiple: false } });
    expect(shell.calls("sftp_upload")).toEqual([
      { id: "sftp-1", local: "/home/me/pics/shot.png", remote: "/home/dev/shot.png" },
    ]);
    expect(shell.calls("sftp_list").at(-1)).toEqual({ id: "sftp-1", path: "/home/dev" });
    expect(status()).toBe("uploaded shot.png");
    shell.handle("sftp_upload", () => {
      throw "create remote failed: permission denied";
    });
    fireEvent.click(button("⬆ Upload"));
    await settle();
    expect(status()).toBe("error: create remote failed: permission denied");
    expect(button("⬆ Upload").disabled).toBe(false);
  });

  it("uploads into the root as /name", async () => {
    const app = await browser({ "plugin:dialog|open": () => "C:\\x\\y.png", sftp_upload: () => null });
    await open(app);
    fireEvent.click(button("↑ Up"));
    await settle();
    fireEvent.click(button("↑ Up"));
    await settle();
    fireEvent.click(button("⬆ Upload"));
    await settle();
    expect(shell.calls("sftp_upload")[0]).toMatchObject({ remote: "/y.png" });
  });

  it("blocks refresh, new folder and upload while a listing runs, but not up", async () => {
    let answer!: (v: unknown) => void;
    const app = await browser();
    await open(app);
    shell.handle("sftp_list", () => new Promise((r) => (answer = r)));
    fireEvent.click(button("⟳"));
    await settle();
    expect(status()).toBe("loading…");
    for (const name of ["⟳", "+ Folder", "⬆ Upload"]) expect(button(name).disabled).toBe(true);
    expect(button("↑ Up").disabled).toBe(false);
    answer([]);
    await settle();
    expect(button("⟳").disabled).toBe(false);
  });
});

describe("folders and deletes", () => {
  it("creates a trimmed folder name on Enter and relists; a blank name or Escape creates nothing", async () => {
    const app = await browser({ sftp_mkdir: () => null });
    await open(app);
    fireEvent.click(button("+ Folder"));
    const input = () => document.querySelector(".sftp-newdir") as HTMLInputElement;
    expect(document.activeElement).toBe(input());
    fireEvent.change(input(), { target: { value: "   " } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await settle();
    expect(input()).toBeNull();
    fireEvent.click(button("+ Folder"));
    fireEvent.change(input(), { target: { value: "x" } });
    fireEvent.keyDown(input(), { key: "Escape" });
    fireEvent.click(button("+ Folder"));
    fireEvent.change(input(), { target: { value: " new dir " } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await settle();
    expect(shell.calls("sftp_mkdir")).toEqual([{ id: "sftp-1", path: "/home/dev/new dir" }]);
    expect(shell.calls("sftp_list").at(-1)).toEqual({ id: "sftp-1", path: "/home/dev" });
  });

  it("deletes after a confirmation, and shows the native error for a folder that is not empty", async () => {
    let answer = "Cancel";
    const app = await browser({
      "plugin:dialog|message": () => answer,
      sftp_remove: (args) => {
        if (args.isDir) throw "rmdir failed: directory not empty";
        return null;
      },
    });
    await open(app);
    const trash = (name: string) => fireEvent.click(row(name).querySelector('[title="Delete"]')!);
    trash("notes.txt");
    await settle();
    expect(shell.calls("plugin:dialog|message")[0]).toMatchObject({ message: 'Delete "notes.txt"?' });
    expect(shell.calls("sftp_remove")).toEqual([]);
    answer = "Ok";
    trash("notes.txt");
    await settle();
    expect(shell.calls("sftp_remove")).toEqual([{ id: "sftp-1", path: "/home/dev/notes.txt", isDir: false }]);
    trash("src");
    await settle();
    expect(status()).toBe("error: rmdir failed: directory not empty");
    expect(names()).toContain("src");
  });
});

describe("quick edit", () => {
  it("opens a file by double click, then shows the uploads and errors the native side reports", async () => {
    const app = await browser({ sftp_edit_open: () => "/tmp/korvalin-edit/x/notes.txt" });
    await open(app);
    doubleClick(row("notes.txt"));
    await settle();
    expect(shell.calls("sftp_edit_open")).toEqual([{ id: "sftp-1", path: "/home/dev/notes.txt" }]);
    expect(status()).toBe("notes.txt — opened in your editor · saving re-uploads automatically");
    shell.emit("sftp-edit-uploaded", { error: "", name: "/srv/app/main.py" });
    await settle();
    expect(status()).toBe("main.py uploaded ✓");
    shell.emit("sftp-edit-error", { error: "upload failed: gone", name: "/srv/app/main.py" });
    await settle();
    expect(status()).toBe("error: upload failed: gone");
  });
});
