// The window's key listener: tab digits and bound actions everywhere, and the welcome screen's single keys while
// no tab is open and nothing else has the keyboard. A modal keeps every key to itself.
import { modalShown } from "../dialogs/modal";
import { actionFor, runAction, tabDigit } from "../keys/keybindings";
import { appStore } from "../store/appStore";
import { LOCAL_SHELL_TITLE } from "../store/localShell";

function typingInAField(): boolean {
  const el = document.activeElement;
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement;
}

export function onGlobalKeyDown(e: KeyboardEvent): void {
  if (e.defaultPrevented || modalShown()) return; // a terminal already took it, or a modal holds the keys
  const s = appStore.getState();
  const n = tabDigit(e);
  if (n !== null) {
    e.preventDefault();
    s.gotoTab(n);
    return;
  }
  const action = actionFor(e);
  if (action !== null) {
    e.preventDefault();
    runAction(action);
    return;
  }
  if (s.tabs.length > 0 || e.ctrlKey || e.metaKey || e.altKey || typingInAField()) return;
  if (s.settingsOpen) return;
  if (e.key === "n" || e.key === "N") {
    // the key must not go on to type into what it opens
    e.preventDefault();
    s.openEditor();
  } else if (e.key === "s") {
    e.preventDefault();
    s.openLocalTab(LOCAL_SHELL_TITLE);
  }
}
