// Whether something other than a terminal holds the keyboard focus: a dialog, the palette, the settings panel, or a
// text field of the window (the sidebar search, a folder name, a tab rename, a terminal's find bar). A terminal takes
// the focus after a fit only when none does: a window resize or a settings change must never send what the user
// types there (a password, say) into a shell.
const FOCUS_HOLDERS = ".modal-backdrop, .settings-window, .palette-backdrop, .confirm-overlay";
const FIELDS = "input, textarea, select";

export function dialogHoldsFocus(): boolean {
  const el = document.activeElement;
  if (!(el instanceof Element)) return false;
  // xterm's own input is a text area inside the emulator's element
  return el.closest(FOCUS_HOLDERS) !== null || (el.matches(FIELDS) && el.closest(".xterm") === null);
}
