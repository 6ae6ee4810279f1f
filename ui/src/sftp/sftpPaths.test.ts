import { describe, expect, it } from "vitest";
import { baseName, formatSize, joinPath, parentPath, saveDialogName } from "./sftpPaths";

describe("remote path helpers", () => {
  it.each([
    ["/", "/"],
    ["", "/"],
    ["/home", "/"],
    ["/home/user/", "/home"],
    ["/home/user//", "/home"],
    ["rel", "/"],
  ])("the parent of %j is %j", (p, parent) => expect(parentPath(p)).toBe(parent));

  it.each([
    ["/", "a", "/a"],
    ["/home/u", "a", "/home/u/a"],
    ["/home/u/", "a", "/home/u/a"],
  ])("%j joined with %j is %j", (folder, name, out) => expect(joinPath(folder, name)).toBe(out));

  it.each([
    ["C:\\x\\y.png", "y.png"],
    ["/srv/app/main.py", "main.py"],
    ["/srv/app/", "app"],
    ["/", "/"],
  ])("the base name of %j is %j", (p, name) => expect(baseName(p)).toBe(name));

  it.each([
    ["notes.txt", "notes.txt"],
    [".bashrc", ".bashrc"],
    ["my file (1).tar.gz", "my file (1).tar.gz"],
    ["../../.bashrc", "download"],
    ["a/b", "download"],
    ["", "download"],
    [".", "download"],
    ["..", "download"],
    ["evil\nname", "download"],
    ["bell\u0007", "download"],
    ["c1\u009b", "download"],
  ])("a save dialog suggests %j as %j", (name, suggested) => expect(saveDialogName(name)).toBe(suggested));

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048576, "1.0 MB"],
    [5 * 1024 ** 3, "5.0 GB"],
  ])("%d bytes show as %j", (n, text) => expect(formatSize(n)).toBe(text));
});
