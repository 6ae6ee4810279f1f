import { beforeEach, describe, expect, it, vi } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { applyTheme, getTheme, loadThemeId, saveThemeId, THEMES, UI_VARIABLES, XTERM_COLOURS } from "./theme";

beforeEach(() => localStorage.clear());

const COLOUR = /^#[0-9a-f]{6}$/;
const stylesheet = readFileSync(join(__dirname, "../styles/app.css"), "utf8");

describe("theme table", () => {
  it("holds twelve themes in order, the first the default, only one light", () => {
    expect(THEMES.map((t) => t.id)).toEqual([
      "midnight",
      "neon",
      "matrix",
      "dracula",
      "arctic",
      "solar",
      "ember",
      "crimson",
      "ocean",
      "sakura",
      "mono",
      "paper",
    ]);
    expect(THEMES.filter((t) => !t.dark).map((t) => t.id)).toEqual(["paper"]);
    expect(getTheme("paper").name).toBe("Paper (light)");
  });

  it.each(THEMES.map((t) => [t.id, t] as const))("%s has every colour, written #rrggbb in lower case", (_id, theme) => {
    expect(Object.keys(theme.ui)).toEqual([...UI_VARIABLES]);
    expect(Object.keys(theme.xterm)).toEqual([...XTERM_COLOURS]);
    for (const c of [...theme.swatch, ...Object.values(theme.ui), ...Object.values(theme.xterm)])
      expect(c).toMatch(COLOUR);
  });

  it.each(THEMES.map((t) => [t.id, t] as const))("%s keeps its colours consistent", (id, theme) => {
    expect(theme.swatch).toEqual([theme.ui["--accent"], theme.ui["--accent-2"]]);
    expect(theme.xterm.cursorAccent).toBe(theme.xterm.background);
    if (id !== "paper") expect(theme.xterm.background).toBe(theme.ui["--bg"]);
  });

  it("gives the stylesheet midnight's colours as its defaults", () => {
    const root = /:root\s*\{([^}]*)\}/.exec(stylesheet)![1];
    for (const name of UI_VARIABLES) {
      const m = new RegExp(`\\s${name}:\\s*(#[0-9a-f]{6});`).exec(root);
      expect(m?.[1], name).toBe(getTheme("midnight").ui[name]);
    }
  });
});

describe("choosing a theme", () => {
  it("falls back to the first theme for an unknown id", () => {
    expect(getTheme("tokyo-night").id).toBe("midnight");
    expect(getTheme(null).id).toBe("midnight");
    expect(getTheme("ember").id).toBe("ember");
  });

  it.each([
    [null, "midnight"],
    ["tokyo-night", "midnight"],
    ["Paper", "midnight"],
    ["sakura", "sakura"],
  ])("stored %s loads as %s and nothing is written back", (stored, id) => {
    if (stored !== null) localStorage.setItem("korvalin.theme", stored);
    expect(loadThemeId()).toBe(id);
    expect(localStorage.getItem("korvalin.theme")).toBe(stored);
  });

  it("loads the default and still saves when storage refuses", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(loadThemeId()).toBe("midnight");
    expect(() => saveThemeId("paper")).not.toThrow();
  });

  it("saves the id", () => {
    saveThemeId("neon");
    expect(localStorage.getItem("korvalin.theme")).toBe("neon");
  });

  it("puts the thirteen colours and the theme's marks on the root element", () => {
    const root = document.documentElement;
    applyTheme(getTheme("paper"));
    for (const name of UI_VARIABLES) expect(root.style.getPropertyValue(name)).toBe(getTheme("paper").ui[name]);
    expect(root.dataset).toMatchObject({ theme: "paper", dark: "false" });
    applyTheme(getTheme("neon"));
    expect(root.style.getPropertyValue("--bg")).toBe("#080510");
    expect(root.dataset).toMatchObject({ theme: "neon", dark: "true" });
  });
});
