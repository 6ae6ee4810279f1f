// The start-up chain: configuration, then the tabs the startup mode reopens, then the folder given on the
// command line. A failing step ends the chain; the window still works from fallback settings. It runs once for
// the page's life: the page starts it before the window's first render, so that render already shows the tabs it
// opens; a window rendered alone (tests) starts it from the App.
import { api } from "../bridge/api";
import { startEventRouting } from "../bridge/sessionEvents";
import { appStore } from "../store/appStore";
import { applyTheme, getTheme } from "../theme/theme";

/** How long the first render waits for the chain at most: a slow answer never holds the window back longer. */
export const FIRST_RENDER_WAIT_MS = 1000;

let chain: Promise<void> | undefined;

/** The chain's one run, started at the first call. */
export function runStartupChain(): Promise<void> {
  chain ??= runChain();
  return chain;
}

/** Resolves when the chain has run, or after `limitMs` at the latest. */
export function startupSettled(limitMs = FIRST_RENDER_WAIT_MS): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    void runStartupChain().then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

async function runChain(): Promise<void> {
  const s = appStore.getState();
  applyTheme(getTheme(s.themeId));
  startEventRouting().catch((e) => console.error("loadConfig", e));
  try {
    await s.loadConfig();
    // Asked before the tabs open, so that they and the folder's tab open in one go: a password check the reopened
    // tabs start answers after them, and its prompt comes up over terminals that exist.
    const cwd = await api.takeInitialCwd();
    appStore.getState().restoreTabs();
    if (cwd) appStore.getState().openLocalTabInFolder(cwd);
  } catch (e) {
    console.error("loadConfig", e);
  }
}
