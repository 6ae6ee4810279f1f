import { useCallback } from "react";
import { appStore } from "../store/appStore";
import { translate, type TranslateValues } from "./translate";

export type Translator = (key: string, values?: TranslateValues) => string;

/** The texts of the store's current language; a new function only when the language changes. */
export function useTranslate(): Translator {
  const locale = appStore((s) => s.locale);
  return useCallback((key: string, values?: TranslateValues) => translate(locale, key, values), [locale]);
}
