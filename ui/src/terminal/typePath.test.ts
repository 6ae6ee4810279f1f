import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../test/fakeShell";
import { typedPathText, typePath } from "./typePath";

describe("paths typed into a shell", () => {
  it.each([
    [
      "/home/dev/.korvalin/pastes/paste-20250101-120000.123.png",
      "/home/dev/.korvalin/pastes/paste-20250101-120000.123.png ",
    ],
    ["/srv/스크린샷.png", "/srv/스크린샷.png "],
    ["/tmp/my shot.png", "'/tmp/my shot.png' "],
    ["/tmp/tab\u00a0space.png", "'/tmp/tab\u00a0space.png' "],
    ["/tmp/it's.png", `'/tmp/it'\\''s.png' `],
    ['/tmp/"q".png', `'/tmp/"q".png' `],
    ["/tmp/$(reboot).png", "'/tmp/$(reboot).png' "],
    ["/tmp/`id`.png", "'/tmp/`id`.png' "],
    ["/tmp/a;b&c|d.png", "'/tmp/a;b&c|d.png' "],
    ["~/x.png", "'~/x.png' "],
    ["/tmp/*.png", "'/tmp/*.png' "],
  ])("%j is typed as %j", (path, text) => {
    expect(typedPathText(path)).toBe(text);
  });

  it.each([
    ["/tmp/a\nrm -rf ~\n.png"],
    ["/tmp/a\r.png"],
    ["/tmp/bell\u0007.png"],
    ["/tmp/esc\u001b[31m.png"],
    ["/tmp/del\u007f.png"],
    ["/tmp/c1\u009b.png"],
    [""],
  ])("%j is refused", (path) => {
    expect(typedPathText(path)).toBeNull();
  });

  describe("typePath", () => {
    let shell: FakeShell;
    beforeEach(() => {
      shell = installFakeShell();
      shell.handle("ssh_send", () => null);
    });
    afterEach(() => shell.uninstall());

    it("sends the quoted path, and nothing for a refused one", () => {
      expect(typePath("s1", "/tmp/a b.png")).toBe(true);
      expect(typePath("s1", "/tmp/x\n.png")).toBe(false);
      const sent = shell.calls("ssh_send");
      expect(sent).toHaveLength(1);
      expect(sent[0].sessionId).toBe("s1");
      expect(Buffer.from(String(sent[0].b64), "base64").toString()).toBe("'/tmp/a b.png' ");
    });
  });
});
