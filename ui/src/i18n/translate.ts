import { readStorage, STORAGE_KEYS, writeStorage } from "../store/storage";
import { TRANSLATIONS } from "./translations";

export { TRANSLATIONS, type TranslationKey } from "./translations";

export type Locale = "ko" | "en" | "zh" | "ja";

export const LANGUAGES: readonly { id: Locale; name: string }[] = [
  { id: "ko", name: "한국어" },
  { id: "en", name: "English" },
  { id: "zh", name: "中文" },
  { id: "ja", name: "日本語" },
];

export type TranslateValues = Record<string, string | number>;

function isLocale(value: unknown): value is Locale {
  return value === "ko" || value === "en" || value === "zh" || value === "ja";
}

export function translate(locale: string, key: string, values?: TranslateValues): string {
  const table: Record<string, string> = isLocale(locale) ? TRANSLATIONS[locale] : TRANSLATIONS.ko;
  const korean: Record<string, string> = TRANSLATIONS.ko;
  let text = Object.hasOwn(table, key) ? table[key] : Object.hasOwn(korean, key) ? korean[key] : key;
  if (values) {
    // split/join inserts the value as it is: no "$&"-style patterns, no regular expressions
    for (const [name, value] of Object.entries(values)) text = text.split(`{${name}}`).join(String(value));
  }
  return text;
}

export function loadLocale(): Locale {
  const stored = readStorage(STORAGE_KEYS.locale);
  return isLocale(stored) ? stored : "ko";
}

export function saveLocale(locale: string): void {
  writeStorage(STORAGE_KEYS.locale, locale);
}
