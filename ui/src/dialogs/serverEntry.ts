// The server editor's rules, free of any view: field parsing, the jump choices, the startup presets, the checks
// before a save and the record that a save sends.
import { folderLabel } from "../store/layout";
import type { Forward, Server } from "../types";

export interface StartupPreset {
  cmd: string;
  labelKey: string;
  helpKey: string;
  sshOnly: boolean;
}

/** In menu order. */
export const STARTUP_PRESETS: readonly StartupPreset[] = [
  { cmd: "claude", labelKey: "preset.claudeT", helpKey: "preset.claudeH", sshOnly: false },
  { cmd: "claude --continue", labelKey: "preset.claudeContT", helpKey: "preset.claudeContH", sshOnly: false },
  { cmd: "tmux new -A -s main claude", labelKey: "preset.tmuxClaudeT", helpKey: "preset.tmuxClaudeH", sshOnly: true },
  { cmd: "tmux new -A -s main", labelKey: "preset.tmuxT", helpKey: "preset.tmuxH", sshOnly: true },
  { cmd: "codex", labelKey: "preset.codexT", helpKey: "preset.codexH", sshOnly: false },
  { cmd: "gemini", labelKey: "preset.geminiT", helpKey: "preset.geminiH", sshOnly: false },
  { cmd: "aider", labelKey: "preset.aiderT", helpKey: "preset.aiderH", sshOnly: false },
  { cmd: "htop", labelKey: "preset.htopT", helpKey: "preset.htopH", sshOnly: true },
];

export function presetsFor(kind: string): readonly StartupPreset[] {
  return kind === "ssh" ? STARTUP_PRESETS : STARTUP_PRESETS.filter((p) => !p.sshOnly);
}

/** The SSH port field: the number typed, or 22 for an empty field, 0 or no number. Out-of-range values pass, so
 *  that the save reports them. */
export function parsePort(text: string): number {
  return Number(text) || 22;
}

/** A forward's port field: the number typed, or 0 for an empty field or no number. */
export function parseForwardPort(text: string): number {
  return Number(text) || 0;
}

export const NEW_FORWARD: Forward = { localPort: 0, remoteHost: "127.0.0.1", remotePort: 0 };

/** The rows that make a forward; they go out exactly as typed. */
export function keptForwards(rows: readonly Forward[] | undefined): Forward[] {
  return (rows ?? []).filter((f) => f.localPort > 0 && f.remotePort > 0 && f.remoteHost.trim() !== "");
}

export interface JumpOption {
  value: string;
  text: string;
}

/** Saved SSH entries other than the one edited, in list order. */
export function jumpOptions(servers: readonly Server[], ownId: string): JumpOption[] {
  return servers
    .filter((s) => s.id !== "" && s.id !== ownId && s.kind !== "local")
    .map((s) => ({ value: s.id, text: `${s.name || s.host} (${s.user}@${s.host})` }));
}

/** The entry with its jump cleared when the jump names no entry the list offers (one deleted since, say): the
 *  select could not show it, and a save would send the stale id back. */
export function withKnownJump(entry: Server, servers: readonly Server[]): Server {
  if (!entry.jump || jumpOptions(servers, entry.id).some((o) => o.value === entry.jump)) return entry;
  return { ...entry, jump: null };
}

export function headingKey(entry: Server): string {
  const local = entry.kind === "local";
  if (entry.id) return local ? "server.editLocal" : "server.edit";
  return local ? "server.newLocal" : "server.new";
}

/** The toast text key of a missing required field, or null when the entry may be saved. */
export function missingFieldKey(entry: Server): string | null {
  if (entry.kind === "local") return entry.path ? null : "server.requireFolder";
  return entry.host && entry.user ? null : "server.requireHostUser";
}

/** The record a save sends: a local entry without a name is named after its folder, and only complete forward
 *  rows remain. */
export function entryForSave(entry: Server): Server {
  const out: Server = { ...entry, forwards: keptForwards(entry.forwards) };
  if (out.kind === "local" && !out.name && out.path) out.name = folderLabel(out.path);
  return out;
}

/** Login methods that read a secret from the store, and the caption of its field. */
const SECRET_CAPTION: Readonly<Record<string, string>> = {
  password: "server.password",
  key: "server.passphrase",
};

export function secretCaptionKey(auth: string): string | undefined {
  return Object.hasOwn(SECRET_CAPTION, auth) ? SECRET_CAPTION[auth] : undefined;
}

/** The secret to store with a save: only text typed for the login method the entry has now, and never for a
 *  local entry. */
export function secretToStore(entry: Server, typed: { text: string; auth: string }): string | undefined {
  if (entry.kind !== "ssh" || !secretCaptionKey(entry.auth) || typed.auth !== entry.auth) return undefined;
  return typed.text || undefined;
}
