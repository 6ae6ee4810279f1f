import { readStorage, STORAGE_KEYS, writeStorage } from "../store/storage";
import { THEMES, UI_VARIABLES, type Theme } from "./themes";

export { THEMES, UI_VARIABLES, XTERM_COLOURS, type Theme } from "./themes";

/** The theme's two-colour swatch as a CSS background. */
export const themeGradient = (swatch: readonly string[]) => `linear-gradient(135deg, ${swatch[0]}, ${swatch[1]})`;

export function getTheme(id: string | null | undefined): Theme {
  return THEMES.find((t) => t.id === id) ?? THEMES[0];
}

export function loadThemeId(): string {
  const stored = readStorage(STORAGE_KEYS.theme);
  return THEMES.some((t) => t.id === stored) ? (stored as string) : THEMES[0].id;
}

export function saveThemeId(id: string): void {
  writeStorage(STORAGE_KEYS.theme, id);
}

export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  for (const name of UI_VARIABLES) root.style.setProperty(name, theme.ui[name]);
  root.dataset.theme = theme.id;
  root.dataset.dark = theme.dark ? "true" : "false";
}
