// The arguments of the two connect commands, built from the entry and the pane at every opening, so an edited
// entry takes effect at the next reconnect. Optional members are left out rather than sent empty; a stored
// secret or passphrase is never sent (the native side reads it from the credential store).
import type { Pane } from "../store/layout";
import type { ConnectParams, LocalParams, Server, Settings } from "../types";

export function buildConnectParams(
  entry: Server,
  pane: Pick<Pane, "password">,
  cols: number,
  rows: number,
): ConnectParams {
  return {
    host: entry.host,
    port: entry.port,
    user: entry.user,
    auth: entry.auth,
    serverId: entry.id,
    ...(pane.password ? { password: pane.password } : {}),
    ...(entry.keyRef ? { keyPath: entry.keyRef } : {}),
    term: entry.term,
    cols,
    rows,
    startup: entry.startup ? entry.startup : null,
    applyKorvPreset: entry.applyKorvPreset,
    ...(entry.jump ? { jumpServerId: entry.jump } : {}),
    forwards: entry.forwards ?? [],
  };
}

export function buildLocalParams(
  pane: Pick<Pane, "launchCwd" | "launchStartup">,
  settings: Pick<Settings, "defaultShell"> | null,
  cols: number,
  rows: number,
): LocalParams {
  return {
    shell: settings?.defaultShell ? settings.defaultShell : null,
    cwd: pane.launchCwd ?? null,
    cols,
    rows,
    startup: pane.launchStartup || null,
  };
}
