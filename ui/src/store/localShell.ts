// Local shells on Linux: the choices of the default-shell setting ("" lets the native side pick $SHELL, then
// bash, then sh) and the tab title of a shell opened from the sidebar, rail, palette, key binding or welcome keys.
export const DEFAULT_SHELL_CHOICES: readonly { value: string; label: string | null }[] = [
  { value: "", label: null }, // shown with the text "settings.shellAuto"
  { value: "bash", label: "bash" },
  { value: "zsh", label: "zsh" },
  { value: "fish", label: "fish" },
  { value: "sh", label: "sh" },
];

export const LOCAL_SHELL_TITLE = "Shell";
