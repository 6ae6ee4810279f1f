// @vitest-environment node
// Builds the assets the window embeds, into the folder the native build names, and checks what the page loads.
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

let out: string;
let manifest: Record<string, { file: string; css?: string[]; isEntry?: boolean }>;
let css: string;

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), "korvalin-ui-"));
  const previous = process.env.KORVALIN_UI_OUT;
  process.env.KORVALIN_UI_OUT = out;
  try {
    await build({ configFile: join(__dirname, "../vite.config.ts"), logLevel: "silent" });
  } finally {
    if (previous === undefined) delete process.env.KORVALIN_UI_OUT;
    else process.env.KORVALIN_UI_OUT = previous;
  }
  manifest = JSON.parse(readFileSync(join(out, ".vite/manifest.json"), "utf8"));
  const entry = manifest["index.html"];
  css = entry.css!.map((f) => readFileSync(join(out, f), "utf8")).join("\n");
}, 60_000);

afterAll(() => rmSync(out, { recursive: true, force: true }));

describe("built assets", () => {
  it("go where KORVALIN_UI_OUT says, with a manifest naming the entry", () => {
    const entry = manifest["index.html"];
    expect(entry.isEntry).toBe(true);
    expect(existsSync(join(out, "index.html"))).toBe(true);
    expect(existsSync(join(out, entry.file))).toBe(true);
    const html = readFileSync(join(out, "index.html"), "utf8");
    expect(html).toContain('<div id="root"></div>');
    expect(html).toContain(`/${entry.file}`);
  });

  it("ship both terminal fonts in weights 400 and 700, one face per subset", () => {
    const faces = (css.match(/@font-face\s*\{[^}]*\}/g) ?? []).filter((f) => !f.includes("Korvalin Symbols"));
    expect(faces).toHaveLength(26);
    const families = new Map<string, number>();
    for (const face of faces) {
      expect(face).toMatch(/font-display:\s*swap/);
      expect(face).toMatch(/font-style:\s*normal/);
      expect(face).toMatch(/font-weight:\s*(400|700)\b/);
      expect(face).toMatch(/unicode-range:/);
      expect(face).toMatch(/format\(["']?woff2["']?\).*format\(["']?woff["']?\)/s);
      const family = /font-family:\s*["']?([^;"']+)/.exec(face)![1];
      families.set(family, (families.get(family) ?? 0) + 1);
    }
    expect(Object.fromEntries(families)).toEqual({ "JetBrains Mono": 12, "Fira Code": 14 });
  });

  it("embed the window's own symbol font inline, for the one character no other font has", () => {
    const faces = (css.match(/@font-face\s*\{[^}]*\}/g) ?? []).filter((f) => f.includes("Korvalin Symbols"));
    expect(faces).toHaveLength(1);
    expect(faces[0]).toMatch(/unicode-range:\s*U\+2B73\b/i);
    expect(faces[0]).toMatch(/url\(\s*["']?data:font\/woff2;base64,/);
    expect(css).toMatch(/--mono:[^;]*monospace,\s*"Korvalin Symbols"/);
  });

  it("resolve every font to an emitted file or an inlined one", () => {
    const urls = [...css.matchAll(/url\(\s*["']?([^"')]+)["']?\s*\)/g)].map((m) => m[1]);
    expect(urls.length).toBeGreaterThanOrEqual(52);
    for (const url of urls) {
      if (url.startsWith("data:")) continue;
      expect(url).toMatch(/^\/assets\/(jetbrains-mono|fira-code)-[a-z0-9-]+-(400|700)-normal-[\w-]+\.woff2?$/);
      expect(existsSync(join(out, url)), url).toBe(true);
    }
  });

  it("put the terminal's own stylesheet ahead of ours", () => {
    const xterm = css.indexOf(".xterm-helper-textarea");
    const ours = css.indexOf("--term-pad-bottom");
    expect(xterm).toBeGreaterThanOrEqual(0);
    expect(ours).toBeGreaterThan(xterm);
  });

  // The engine keeps a script with any character beyond Latin-1 as 16-bit text, twice the bytes held for as long
  // as the page lives; the four languages' texts alone would do that to the whole start-up script.
  it("hold every script to ASCII", () => {
    const scripts = Object.values(manifest)
      .map((chunk) => chunk.file)
      .filter((file) => file.endsWith(".js"));
    expect(scripts.length).toBeGreaterThan(1);
    for (const file of scripts) {
      const bytes = readFileSync(join(out, file));
      expect(
        bytes.findIndex((b) => b > 0x7f),
        file,
      ).toBe(-1);
    }
  });
});
