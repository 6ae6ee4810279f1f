// The set-up the whole-window test files share: a fresh fake shell for every test, and after it the page
// cleaned, the shell removed and real timers back; plus the small readers those files use.
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { installFakeShell, type FakeShell } from "./fakeShell";
import { config } from "./fixtures";
import { settle } from "./flush";
import { renderApp } from "./harness";

/** The running test's fake shell (a live binding: read it inside tests and hooks, never at load). */
export let shell: FakeShell;

/** Registers the per-test hooks in the calling test file; call once at its top level. */
export function setUpWindowTests(): void {
  beforeEach(() => {
    shell = installFakeShell();
  });
  afterEach(() => {
    cleanup();
    shell.uninstall();
    vi.useRealTimers();
  });
}

/** Local storage that starts the page in English. */
export const EN = { "korvalin.locale": "en" };

/** The window with auto-reconnect off and one local tab "A", whose session "s1" has just dropped. */
export async function droppedLocalTab() {
  const cfg = config([]);
  cfg.settings.autoReconnect = false;
  const app = await renderApp(shell, cfg, EN);
  app.store.getState().openLocalTab("A");
  await settle();
  app.closed("s1", "closed");
  await settle();
  return app;
}

/** The toast's text, or null while it is hidden. */
export const toast = () => {
  const el = document.querySelector(".drop-toast") as HTMLElement;
  return el.hidden ? null : el.textContent;
};

/** Every ssh_send so far as [session id, decoded text]. */
export const typed = () =>
  shell.calls("ssh_send").map((c) => [c.sessionId, Buffer.from(String(c.b64), "base64").toString()]);
