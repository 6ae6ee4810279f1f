import { beforeEach, describe, expect, it, vi } from "vitest";

type Entries = typeof import("./entries");
let entries: Entries;
beforeEach(async () => {
  vi.resetModules(); // the quick-connect counter lives as long as the page
  entries = await import("./entries");
});

describe("entry templates", () => {
  it("a new SSH entry", () => {
    const e = entries.newSshEntry();
    expect(e).toEqual({
      id: "",
      kind: "ssh",
      name: "",
      host: "",
      port: 22,
      user: "",
      auth: "key",
      keyRef: "",
      jump: null,
      term: "xterm-256color",
      startup: "",
      applyKorvPreset: true,
      tags: [],
    });
    expect("folder" in e || "forwards" in e || "path" in e).toBe(false);
    expect(entries.newSshEntry()).not.toBe(e);
  });

  it("a new local entry", () => {
    expect(entries.newLocalEntry()).toMatchObject({
      kind: "local",
      path: "",
      port: 22,
      auth: "password",
      applyKorvPreset: false,
      jump: null,
    });
  });

  it("quick-connect entries count from 1 and carry the target", () => {
    const a = entries.quickConnectEntry({ user: "dev", host: "10.0.0.5", port: 2222 });
    const b = entries.quickConnectEntry({ user: "root", host: "box", port: 22 });
    expect(a).toMatchObject({
      id: "adhoc-1-10.0.0.5",
      kind: "ssh",
      name: "dev@10.0.0.5",
      host: "10.0.0.5",
      port: 2222,
      user: "dev",
      auth: "password",
      applyKorvPreset: true,
      tags: [],
    });
    expect(b.id).toBe("adhoc-2-box");
  });
});
