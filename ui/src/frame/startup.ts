// The start-up chain: configuration, then the tabs the startup mode reopens, then the folder given on the
// command line. A failing step ends the chain; the window still works from fallback settings. It runs once for
// the page's life: the page starts it before the window's first render, so that render already shows the tabs it
// opens, in the faces it draws them with; a window rendered alone (tests) starts it from the App.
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

/** Resolves when the chain has run and the faces the first render draws have loaded, or after `limitMs` at the
 *  latest. */
export function startupSettled(limitMs = FIRST_RENDER_WAIT_MS): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    void chainAndFirstFaces().then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/** The chrome's family, shipped with the page (styles/app.css: --mono, --num). */
const CHROME_FONT = "JetBrains Mono";

// A face the page ships loads when the first layout asks for it: that layout then matches the text against the
// system's fonts through the whole family list, and the emulator measures its cells while the face still decodes.
// Loaded while the chain waits for its answers instead, they are ready when the window is first laid out.
async function chainAndFirstFaces(): Promise<void> {
  const chrome = loadFaces(CHROME_FONT);
  await runStartupChain();
  const font = appStore.getState().settings?.font;
  await Promise.all([chrome, font && font !== CHROME_FONT ? loadFaces(font) : undefined]);
}

/** Loads the regular and bold faces of `family` where the page declares them; a family it does not declare (a
 *  system font), a name the font syntax refuses or a failed load settle it all the same. */
function loadFaces(family: string): Promise<unknown> {
  const fonts = document.fonts as FontFaceSet | undefined;
  if (!fonts) return Promise.resolve();
  const name = JSON.stringify(family);
  return Promise.resolve()
    .then(() => Promise.all([fonts.load(`13px ${name}`), fonts.load(`bold 13px ${name}`)]))
    .catch(() => undefined);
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
