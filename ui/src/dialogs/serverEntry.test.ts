// The server editor's rules as tables: field parsing, forward filtering, jump choices, headings, required fields,
// the record a save sends and which secret goes with it.
import { describe, expect, it } from "vitest";
import { localEntry, sshEntry } from "../test/fixtures";
import {
  entryForSave,
  headingKey,
  jumpOptions,
  keptForwards,
  missingFieldKey,
  parseForwardPort,
  parsePort,
  presetsFor,
  secretToStore,
} from "./serverEntry";

describe("port fields", () => {
  it.each([
    ["", 22],
    ["0", 22],
    ["abc", 22],
    ["2222", 2222],
    ["-1", -1],
    ["70000", 70000],
    ["2.5", 2.5],
  ])("the SSH port %j reads as %d", (text, port) => expect(parsePort(text)).toBe(port));

  it.each([
    ["", 0],
    ["x", 0],
    ["5173", 5173],
  ])("a forward port %j reads as %d", (text, port) => expect(parseForwardPort(text)).toBe(port));
});

describe("forwards at save", () => {
  it("keeps complete rows as typed and in order, drops zero ports and blank hosts", () => {
    const rows = [
      { localPort: 5173, remoteHost: " db ", remotePort: 5432 },
      { localPort: 0, remoteHost: "127.0.0.1", remotePort: 80 },
      { localPort: 8080, remoteHost: "127.0.0.1", remotePort: 0 },
      { localPort: 9000, remoteHost: "   ", remotePort: 9000 },
      { localPort: 3000, remoteHost: "127.0.0.1", remotePort: 3000 },
    ];
    expect(keptForwards(rows)).toEqual([rows[0], rows[4]]);
    expect(keptForwards(undefined)).toEqual([]);
  });
});

describe("jump choices", () => {
  it("offer saved SSH entries other than the edited one, named by name or host", () => {
    const servers = [
      sshEntry("a", "edge"),
      sshEntry("me", "self"),
      localEntry("l", "proj"),
      sshEntry("", "unsaved"),
      sshEntry("b", "", { host: "10.0.0.2", user: "ops" }),
    ];
    expect(jumpOptions(servers, "me")).toEqual([
      { value: "a", text: "edge (dev@edge.example)" },
      { value: "b", text: "10.0.0.2 (ops@10.0.0.2)" },
    ]);
  });
});

describe("headings and required fields", () => {
  it.each([
    [sshEntry("", "x"), "server.new"],
    [sshEntry("id", "x"), "server.edit"],
    [localEntry("", "x"), "server.newLocal"],
    [localEntry("id", "x"), "server.editLocal"],
  ])("%#: heading %s", (entry, key) => expect(headingKey(entry)).toBe(key));

  it.each([
    [sshEntry("", "x", { host: "h", user: "u" }), null],
    [sshEntry("", "x", { host: "", user: "u" }), "server.requireHostUser"],
    [sshEntry("", "x", { host: "h", user: "" }), "server.requireHostUser"],
    [sshEntry("", "x", { host: " ", user: " " }), null], // not trimmed for the check
    [localEntry("", "x", { path: "/srv" }), null],
    [localEntry("", "x", { path: "" }), "server.requireFolder"],
    [localEntry("", "x", { path: null }), "server.requireFolder"],
  ])("%#: missing %s", (entry, key) => expect(missingFieldKey(entry)).toBe(key));
});

describe("the record a save sends", () => {
  it.each([
    ["C:\\dev\\app\\", "app"],
    ["C:\\", "C:"],
    ["/home/u/proj/", "proj"],
  ])("a local entry without a name at %j is named %j", (path, name) => {
    expect(entryForSave(localEntry("", "", { path })).name).toBe(name);
  });

  it("keeps a typed name, an empty SSH name and everything else, with a forwards list always present", () => {
    expect(entryForSave(localEntry("", "mine", { path: "/srv/app" })).name).toBe("mine");
    const ssh = sshEntry("", "", { host: "h", user: "u", tags: ["t"] });
    expect(entryForSave(ssh)).toEqual({ ...ssh, forwards: [] });
  });
});

describe("the secret stored with a save", () => {
  const typed = (text: string, auth: string) => ({ text, auth });
  it.each([
    ["password typed for password", sshEntry("", "x", { auth: "password" }), typed("pw", "password"), "pw"],
    ["passphrase typed for key", sshEntry("", "x", { auth: "key" }), typed("pp", "key"), "pp"],
    ["blank field", sshEntry("", "x", { auth: "password" }), typed("", "password"), undefined],
    [
      "typed for password, entry switched to agent",
      sshEntry("", "x", { auth: "agent" }),
      typed("pw", "password"),
      undefined,
    ],
    [
      "typed for password, entry switched to key",
      sshEntry("", "x", { auth: "key" }),
      typed("pw", "password"),
      undefined,
    ],
    [
      "typed for an SSH entry switched to a local one",
      localEntry("", "x", { auth: "password" }),
      typed("pw", "password"),
      undefined,
    ],
  ])("%s", (_, entry, secret, stored) => expect(secretToStore(entry, secret)).toBe(stored));
});

describe("startup presets", () => {
  it("offer five commands to a local entry and eight to an SSH entry", () => {
    expect(presetsFor("local").map((p) => p.cmd)).toEqual(["claude", "claude --continue", "codex", "gemini", "aider"]);
    expect(presetsFor("ssh")).toHaveLength(8);
  });
});
