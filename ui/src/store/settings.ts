import type { Settings } from "../types";

/** The settings the store starts from when a change comes before the configuration has loaded. */
export function fallbackSettings(themeId: string): Settings {
  return {
    theme: themeId,
    font: "JetBrains Mono",
    fontSize: 14,
    scrollback: 100000,
    cursorStyle: "bar",
    cursorBlink: true,
    copyOnSelect: false,
    lineHeight: 1,
    termPadBottom: 0,
    rightClick: "menu",
    defaultShell: "",
    restoreSessions: true,
    startupMode: "",
    pinnedServers: [],
    keybinds: {},
    autoReconnect: true,
    visualBell: false,
    agentDetect: true,
    notifyEnabled: true,
    notifyAgentsOnly: true,
    pasteUpload: false,
    webhookUrl: "",
    remoteUsage: true,
  };
}
