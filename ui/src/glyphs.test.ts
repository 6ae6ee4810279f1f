// @vitest-environment node
// Every character the window's own texts and symbols use has a font: one the page embeds, or one of the font
// packages the set-up installs (Noto CJK, Noto Color Emoji, and DejaVu, which fontconfig brings along). A character
// that no font has shows as a box. Coverage is read with fontconfig's fc-query, as the desktop sees it.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const SETUP_FONT_PACKAGES = ["fonts-noto-cjk", "fonts-noto-color-emoji", "fonts-dejavu-core"];

/** The font files the page loads: both terminal families in the weights it imports, and its own symbols. */
function embeddedFonts(): string[] {
  const fontsource = ["jetbrains-mono", "fira-code"].flatMap((family) => {
    const folder = join(__dirname, "../node_modules/@fontsource", family, "files");
    return readdirSync(folder)
      .filter((name) => /-(400|700)-normal\.woff2$/.test(name))
      .map((name) => join(folder, name));
  });
  const own = join(__dirname, "styles/fonts");
  return [
    ...fontsource,
    ...readdirSync(own)
      .filter(isFont)
      .map((name) => join(own, name)),
  ];
}

function sources(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((e) => {
    const path = join(folder, e.name);
    if (e.isDirectory()) return e.name === "test" ? [] : sources(path);
    return /\.(tsx?|css)$/.test(e.name) && !e.name.includes(".test.") ? [path] : [];
  });
}

/** The characters shown: literal ones and \u escapes, less controls, format characters, blanks and
 *  non-characters (a regular expression's range ends at U+FFFF). */
function shownCharacters(): Map<number, string> {
  const found = new Map<number, string>();
  for (const path of sources(__dirname)) {
    const raw = readFileSync(path, "utf8");
    const escaped = raw.replace(/\\u([0-9a-fA-F]{4})/g, (_, hex: string) => String.fromCharCode(parseInt(hex, 16)));
    for (const ch of escaped) {
      const cp = ch.codePointAt(0)!;
      if (cp > 0x7e && !/[\p{C}\p{Z}]/u.test(ch) && !found.has(cp)) found.set(cp, path.slice(__dirname.length + 1));
    }
  }
  return found;
}

function coverage(files: string[]): Set<number> {
  const covered = new Set<number>();
  for (const file of files) {
    const out = execFileSync("fc-query", ["--format=%{charset}\\n", file], { encoding: "utf8" });
    for (const range of out.split(/\s+/).filter(Boolean)) {
      const [from, to = from] = range.split("-").map((hex) => parseInt(hex, 16));
      for (let cp = from; cp <= to; cp++) covered.add(cp);
    }
  }
  return covered;
}

const isFont = (path: string) => /\.(ttf|ttc|otf|woff2?)$/.test(path);

describe("glyphs", () => {
  it("every character the window shows is in an embedded font or a font the set-up installs", () => {
    const installed = execFileSync("dpkg", ["-L", ...SETUP_FONT_PACKAGES], { encoding: "utf8" })
      .split("\n")
      .filter(isFont);
    expect(installed.length).toBeGreaterThan(0);
    const covered = coverage([...embeddedFonts(), ...installed]);
    const missing = [...shownCharacters()]
      .filter(([cp]) => !covered.has(cp))
      .map(([cp, file]) => `U+${cp.toString(16).toUpperCase().padStart(4, "0")} ${String.fromCodePoint(cp)} (${file})`);
    expect(missing).toEqual([]);
  }, 60_000);
});
