// Renders the whole window against the fake shell, with scripted local shells, for component tests.
import { render } from "@testing-library/react";
import { vi } from "vitest";
import type { Config } from "../types";
import { installDomStubs } from "./domStubs";
import type { CommandHandler, FakeShell } from "./fakeShell";
import { config } from "./fixtures";
import { settle } from "./flush";

export type Store = (typeof import("../store/appStore"))["appStore"];

export interface AppHarness {
  store: Store;
  /** Session ids handed out by local_connect, in order ("s1", "s2", …). */
  sessions: string[];
  transcript(paneId: string): string | null;
  data(sessionId: string, text: string): void;
  closed(sessionId: string, reason: string): void;
}

/** Fresh modules (store, event routing, id counters), scripted commands (`handlers` win over the defaults) and
 *  the App rendered into the page. */
export async function renderApp(
  shell: FakeShell,
  cfg: Config = config([]),
  seed: Record<string, string> = {},
  handlers: Record<string, CommandHandler> = {},
) {
  vi.resetModules();
  localStorage.clear();
  for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);
  installDomStubs();
  const sessions: string[] = [];
  shell.handle("load_config", () => cfg);
  shell.handle("take_initial_cwd", () => null);
  shell.handle("local_connect", () => {
    const id = `s${sessions.length + 1}`;
    sessions.push(id);
    return id;
  });
  for (const cmd of ["ssh_send", "ssh_resize", "ssh_disconnect", "forget_host_key"]) shell.handle(cmd, () => null);
  for (const [cmd, handler] of Object.entries(handlers)) shell.handle(cmd, handler);
  const { App } = await import("../App");
  // The parts loaded on first use are loaded now, so they appear within a settle as the tests expect.
  await (await import("../frame/LoadWhenShown")).loadAllOnUse();
  const store = (await import("../store/appStore")).appStore;
  const { readTranscript } = await import("../terminal/transcript");
  const view = render(<App />);
  await settle();
  const h: AppHarness = {
    store,
    sessions,
    transcript: readTranscript,
    data: (sessionId, text) => shell.emit("ssh-data", { sessionId, b64: Buffer.from(text).toString("base64") }),
    closed: (sessionId, reason) => shell.emit("ssh-closed", { sessionId, reason }),
  };
  return { ...h, view };
}
