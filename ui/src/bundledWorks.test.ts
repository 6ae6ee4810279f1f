// The list of bundled third-party works the installed package's copyright file is made from (bundledWorks.ts).
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { bundledWorks, describeWork, packageFolders } from "../bundledWorks";

const ui = resolve(__dirname, "..");
const modules = join(ui, "node_modules");

describe("packageFolders", () => {
  it.each([
    ["a module of a package", "/r/node_modules/react/cjs/react.production.js", "/r/node_modules/react"],
    ["a scoped package", "/r/node_modules/@xterm/xterm/lib/xterm.mjs", "/r/node_modules/@xterm/xterm"],
    ["a virtual id with a query", "\0/r/node_modules/react/index.js?commonjs-module", "/r/node_modules/react"],
    ["a package inside another", "/r/node_modules/a/node_modules/@s/b/i.js", "/r/node_modules/a/node_modules/@s/b"],
    [
      "an asset path relative to the root",
      "node_modules/@fontsource/fira-code/files/f.woff2",
      `${ui}/node_modules/@fontsource/fira-code`,
    ],
  ])("%s", (_what, source, folder) => {
    expect(packageFolders([source], ui)).toEqual([folder]);
  });

  it("leaves out the project's own files and the bundler's helpers, and lists each package once", () => {
    const sources = [
      "/r/src/App.tsx",
      "\0vite/modulepreload-polyfill.js",
      "/r/node_modules/z/a.js",
      "/r/node_modules/z/b.js",
    ];
    expect(packageFolders(sources, ui)).toEqual(["/r/node_modules/z"]);
  });
});

describe("describeWork", () => {
  it("takes the notices of the licence file, not the licence's words about notices", () => {
    expect(describeWork(join(modules, "zustand"))).toMatchObject({
      name: "zustand",
      license: "MIT",
      copyright: ["2019 Paul Henschel"],
    });
    const font = describeWork(join(modules, "@fontsource", "fira-code"));
    expect(font.license).toBe("OFL-1.1");
    expect(font.copyright).toEqual([expect.stringMatching(/^2014-2020 The Fira Code Project Authors/)]);
  });

  it("names the author of a package that ships no licence file", () => {
    expect(describeWork(join(modules, "@xterm", "addon-serialize")).copyright).toEqual(["The xterm.js authors"]);
  });
});

describe("the plugin", () => {
  it("writes the works of the chunks' modules and of the emitted assets, sorted by name", () => {
    const dir = mkdtempSync(join(tmpdir(), "korvalin-works-"));
    try {
      const out = join(dir, "works.json");
      const plugin = bundledWorks(out);
      (plugin.configResolved as (c: { root: string }) => void)({ root: ui });
      const bundle = {
        "index.js": {
          type: "chunk",
          modules: { [join(modules, "zustand/esm/index.mjs")]: {}, [join(ui, "src/main.tsx")]: {} },
        },
        "f.woff2": { type: "asset", originalFileNames: ["node_modules/@fontsource/fira-code/files/f.woff2"] },
      };
      (plugin.generateBundle as (o: unknown, b: unknown) => void)({}, bundle);
      const works = JSON.parse(readFileSync(out, "utf8"));
      expect(works.map((w: { name: string }) => w.name)).toEqual(["@fontsource/fira-code", "zustand"]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
