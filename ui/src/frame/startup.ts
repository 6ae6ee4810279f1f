// The start-up chain: configuration, then the tabs the startup mode reopens, then the folder given on the
// command line. A failing step ends the chain; the window still works from fallback settings.
import { api } from "../bridge/api";
import { startEventRouting } from "../bridge/sessionEvents";
import { appStore } from "../store/appStore";
import { applyTheme, getTheme } from "../theme/theme";

export async function runStartupChain(): Promise<void> {
  const s = appStore.getState();
  applyTheme(getTheme(s.themeId));
  startEventRouting().catch((e) => console.error("loadConfig", e));
  try {
    await s.loadConfig();
    appStore.getState().restoreTabs();
    const cwd = await api.takeInitialCwd();
    if (cwd) appStore.getState().openLocalTabInFolder(cwd);
  } catch (e) {
    console.error("loadConfig", e);
  } finally {
    // Tells automation the chain has run (the window's end-to-end tests wait for it).
    document.getElementById("root")?.setAttribute("data-ready", "");
  }
}
