// Whether a dialog, the password prompt, the palette or the settings panel holds the keyboard focus. A terminal
// takes the focus after a fit only when none does: a window resize or a settings change must never send what the
// user types there (a password, say) into a shell.
const FOCUS_HOLDERS = ".modal-backdrop, .settings-window, .palette-backdrop, .confirm-overlay";

export function dialogHoldsFocus(): boolean {
  const el = document.activeElement;
  return el instanceof Element && el.closest(FOCUS_HOLDERS) !== null;
}
