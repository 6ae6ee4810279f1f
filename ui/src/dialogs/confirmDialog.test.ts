import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../test/fakeShell";
import { confirmDialog } from "./confirmDialog";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

describe("confirmDialog", () => {
  it.each([
    ["Ok", true],
    ["Cancel", false],
    ["OK", false],
  ])("the answer %s means %s", async (answer, yes) => {
    shell.handle("plugin:dialog|message", () => answer);
    await expect(confirmDialog("Delete “x”?")).resolves.toBe(yes);
    expect(shell.calls("plugin:dialog|message")).toEqual([
      { message: "Delete “x”?", kind: "warning", buttons: "OkCancel" },
    ]);
  });

  it("asks with the webview's own box when the native dialog fails", async () => {
    shell.handle("plugin:dialog|message", () => {
      throw "dialog unavailable";
    });
    const ask = vi.spyOn(window, "confirm").mockReturnValue(true);
    await expect(confirmDialog("Forget the key?")).resolves.toBe(true);
    expect(ask).toHaveBeenCalledWith("Forget the key?");
  });
});
