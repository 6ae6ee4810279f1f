import { describe, expect, it } from "vitest";
import { TRANSLATIONS } from "./translations";

// Product names and a terminal variable read the same in every language.
const LITERAL_KEYS = ["server.term", "preset.codexT", "preset.geminiT", "preset.aiderT"];

const HANGUL = /\p{Script=Hangul}/u;
const HAN = /\p{Script=Han}/u;
const KANA = /[\p{Script=Hiragana}\p{Script=Katakana}]/u;

const keys = Object.keys(TRANSLATIONS.en);
const placeholders = (text: string) => (text.match(/\{[A-Za-z]+\}/g) ?? []).sort();
const lineBreaks = (text: string) => text.split("\n").length - 1;
// Leading marks such as "⚡", "⬆", "⟳", "🔑 ", "⚠️", "+ " that a text opens with.
const leadingSymbol = (text: string) => /^[\p{So}\p{Sm}\uFE0F]+(?= )/u.exec(text)?.[0] ?? "";

describe("translation tables", () => {
  it("hold the same 311 keys in every language", () => {
    expect(keys).toHaveLength(311);
    for (const lang of ["ko", "zh", "ja"] as const) expect(Object.keys(TRANSLATIONS[lang])).toEqual(keys);
  });

  it("name keys as family.lowerCamel", () => {
    for (const key of keys) expect(key).toMatch(/^[a-z]+\.[a-z][A-Za-z0-9]*$/);
  });

  it.each(keys)("%s keeps placeholders, line breaks and leading marks in every language", (key) => {
    const en = TRANSLATIONS.en[key as keyof typeof TRANSLATIONS.en];
    for (const lang of ["ko", "zh", "ja"] as const) {
      const text = TRANSLATIONS[lang][key as keyof typeof TRANSLATIONS.en];
      expect(text.trim(), `${lang}`).not.toBe("");
      expect(placeholders(text), `${lang} placeholders`).toEqual(placeholders(en));
      expect(lineBreaks(text), `${lang} line breaks`).toBe(lineBreaks(en));
      expect(leadingSymbol(text), `${lang} leading mark`).toBe(leadingSymbol(en));
    }
  });

  it.each(keys.filter((k) => !LITERAL_KEYS.includes(k)))("%s is written in each language's script", (key) => {
    const k = key as keyof typeof TRANSLATIONS.en;
    expect(TRANSLATIONS.ko[k]).toMatch(HANGUL);
    expect(TRANSLATIONS.zh[k]).toMatch(HAN);
    expect(TRANSLATIONS.zh[k]).not.toMatch(KANA);
    expect(TRANSLATIONS.zh[k]).not.toMatch(HANGUL);
    expect(TRANSLATIONS.ja[k]).toMatch(new RegExp(`${KANA.source}|${HAN.source}`, "u"));
    expect(TRANSLATIONS.ja[k]).not.toMatch(HANGUL);
  });

  it("keeps the literal texts literal", () => {
    for (const key of LITERAL_KEYS) {
      const k = key as keyof typeof TRANSLATIONS.en;
      expect(new Set(["ko", "en", "zh", "ja"].map((l) => TRANSLATIONS[l as "en"][k])).size).toBe(1);
    }
  });

  it("describe this platform, not another", () => {
    for (const lang of ["ko", "en", "zh", "ja"] as const) {
      for (const text of Object.values(TRANSLATIONS[lang])) {
        expect(text).not.toMatch(/pwsh|powershell|Explorer|탐색기|资源管理器|エクスプローラー|Win\+|C:\\/i);
      }
    }
    expect(TRANSLATIONS.en["settings.shellAuto"]).toBe("Auto ($SHELL → bash → sh)");
  });
});
