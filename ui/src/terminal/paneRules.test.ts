// Small rules of the pane: the shell's folder reports, the changed-host-key text and the connect arguments.
import { describe, expect, it } from "vitest";
import { sshEntry } from "../test/fixtures";
import { buildConnectParams, buildLocalParams } from "./connectParams";
import { parseHostKeyChanged } from "./hostKey";
import { parseOsc7 } from "./osc7";

describe("OSC 7 folder reports", () => {
  it.each([
    ["file://pc/C:/Users/me", "C:/Users/me"],
    ["file:///home/me/a%20b", "/home/me/a b"],
    ["file://host/srv/%E2%9C%93", "/srv/✓"],
    ["file://host/", "/"],
    ["http://x/y", null],
    ["file:///%zz", null],
    ["file://host", null],
    ["", null],
  ])("%j -> %j", (payload, path) => {
    expect(parseOsc7(payload)).toBe(path);
  });
});

describe("changed host keys", () => {
  it.each([
    ["HOST_KEY_CHANGED:prod.example:22", { host: "prod.example", port: 22 }],
    ["jump host: HOST_KEY_CHANGED:10.0.0.5:2222", { host: "10.0.0.5", port: 2222 }],
    ["HOST_KEY_CHANGED:::1:22", null],
    ["HOST_KEY_CHANGED:fe80::1:22", null],
    ["HOST_KEY_CHANGED:2606:4700::1:22", null],
    ["HOST_KEY_CHANGED:2606:4700:0:0:0:0:0:1:2222", null],
    ["HOST_KEY_CHANGED:host:", null],
    ["connect failed: refused", null],
  ])("%j", (text, parsed) => {
    expect(parseHostKeyChanged(text)).toEqual(parsed);
  });
});

describe("ssh_connect parameters", () => {
  it("leave out the empty optional members, send null for no startup command, never a passphrase", () => {
    const entry = sshEntry("id-1", "prod", { keyRef: "", jump: null, startup: "", forwards: undefined });
    const params = buildConnectParams(entry, { password: "" }, 120, 40);
    expect(Object.keys(params)).toEqual([
      "host",
      "port",
      "user",
      "auth",
      "serverId",
      "term",
      "cols",
      "rows",
      "startup",
      "applyKorvPreset",
      "forwards",
    ]);
    expect(params).toEqual({
      host: "prod.example",
      port: 22,
      user: "dev",
      auth: "key",
      serverId: "id-1",
      term: "xterm-256color",
      cols: 120,
      rows: 40,
      startup: null,
      applyKorvPreset: true,
      forwards: [],
    });
  });

  it("carry every member in the record's order when the entry has them", () => {
    const forwards = [{ localPort: 8080, remoteHost: "localhost", remotePort: 80 }];
    const entry = sshEntry("id-2", "db", {
      auth: "password",
      keyRef: "/k/id",
      jump: "id-9",
      startup: "tmux",
      forwards,
    });
    const params = buildConnectParams(entry, { password: "pw" }, 80, 24);
    expect(Object.keys(params)).toEqual([
      "host",
      "port",
      "user",
      "auth",
      "serverId",
      "password",
      "keyPath",
      "term",
      "cols",
      "rows",
      "startup",
      "applyKorvPreset",
      "jumpServerId",
      "forwards",
    ]);
    expect(params).toMatchObject({ password: "pw", keyPath: "/k/id", startup: "tmux", jumpServerId: "id-9", forwards });
    expect(params).not.toHaveProperty("passphrase");
  });

  it("survive the trip to the native side with nulls kept and omitted keys absent", () => {
    const params = buildConnectParams(sshEntry("x", "x"), {}, 80, 24);
    const wire = JSON.parse(JSON.stringify({ params }));
    expect(wire.params.startup).toBeNull();
    expect("password" in wire.params || "keyPath" in wire.params || "jumpServerId" in wire.params).toBe(false);
  });
});

describe("local_connect parameters", () => {
  it.each([
    [{}, null, { shell: null, cwd: null, cols: 80, rows: 24, startup: null }],
    [
      { launchCwd: "/srv/a b", launchStartup: "make dev" },
      { defaultShell: "zsh" },
      { shell: "zsh", cwd: "/srv/a b", cols: 80, rows: 24, startup: "make dev" },
    ],
    [{ launchStartup: "" }, { defaultShell: "" }, { shell: null, cwd: null, cols: 80, rows: 24, startup: null }],
  ])("%j with %j", (pane, settings, params) => {
    const built = buildLocalParams(pane, settings, 80, 24);
    expect(built).toEqual(params);
    expect(Object.keys(built)).toEqual(["shell", "cwd", "cols", "rows", "startup"]);
  });
});
