// Small records shared by the store tests.
import type { Config, Server } from "../types";
import { fallbackSettings } from "../store/settings";

export function sshEntry(id: string, name: string, extra: Partial<Server> = {}): Server {
  return {
    id,
    kind: "ssh",
    name,
    host: `${name}.example`,
    port: 22,
    user: "dev",
    auth: "key",
    term: "xterm-256color",
    applyKorvPreset: true,
    tags: [],
    ...extra,
  };
}

export function localEntry(id: string, name: string, extra: Partial<Server> = {}): Server {
  return {
    id,
    kind: "local",
    name,
    path: "/srv/app",
    host: "",
    port: 22,
    user: "",
    auth: "password",
    term: "xterm-256color",
    applyKorvPreset: false,
    tags: [],
    ...extra,
  };
}

export function config(servers: Server[], extra: Partial<Config> = {}): Config {
  return { version: 1, settings: { ...fallbackSettings("tokyo-night") }, folders: [], servers, snippets: [], ...extra };
}
