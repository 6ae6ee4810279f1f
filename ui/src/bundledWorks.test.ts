// The list of bundled third-party works the installed package's copyright file is made from (bundledWorks.ts).
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { bundledWorks, describeWork, styleSheetFiles, workFolders } from "../bundledWorks";

const ui = resolve(__dirname, "..");
const modules = join(ui, "node_modules");

// A UI root of the test's own: a font committed with its licence beside it, and the project's own files.
let root = "";
beforeEach(() => {
  root = mkdtempSync(join(tmpdir(), "korvalin-works-"));
  const files: Record<string, string> = {
    "src/styles/fonts/OFL.txt":
      "Copyright 2017 Example Inc. All Rights Reserved.\n\nlicensed under the SIL Open Font License, Version 1.1.\n" +
      "Copyright Holder means each person named above.\n",
    "src/styles/fonts/Glyph.woff2": "wOF2",
    "src/styles/app.css": '@font-face { src: url("./fonts/Glyph.woff2?v=1") format("woff2"); }',
    "src/main.tsx": "",
  };
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, name)), { recursive: true });
    writeFileSync(join(root, name), text);
  }
});
afterEach(() => rmSync(root, { recursive: true, force: true }));

describe("workFolders", () => {
  it.each([
    ["a module of a package", "/r/node_modules/react/cjs/react.production.js", "/r/node_modules/react"],
    ["a scoped package", "/r/node_modules/@xterm/xterm/lib/xterm.mjs", "/r/node_modules/@xterm/xterm"],
    ["a virtual id with a query", "\0/r/node_modules/react/index.js?commonjs-module", "/r/node_modules/react"],
    ["a package inside another", "/r/node_modules/a/node_modules/@s/b/i.js", "/r/node_modules/a/node_modules/@s/b"],
    [
      "an asset path relative to the root",
      "node_modules/@fontsource/fira-code/files/f.woff2",
      "ROOT/node_modules/@fontsource/fira-code",
    ],
    ["a file beside a licence in the sources", "src/styles/fonts/Glyph.woff2", "ROOT/src/styles/fonts"],
  ])("%s", (_what, source, folder) => {
    expect(workFolders([source], root)).toEqual([folder.replace("ROOT", root)]);
  });

  it("leaves out the project's own files and the bundler's helpers, and lists each work once", () => {
    const sources = [
      "src/main.tsx",
      join(root, "src/styles/app.css"),
      "\0vite/modulepreload-polyfill.js",
      "/r/node_modules/z/a.js",
      "/r/node_modules/z/b.js",
    ];
    expect(workFolders(sources, root)).toEqual(["/r/node_modules/z"]);
  });
});

describe("describeWork", () => {
  it("takes a package's notices from its licence file, not the licence's words about notices", () => {
    expect(describeWork(join(modules, "zustand"), ui)).toEqual({
      name: "zustand",
      version: expect.any(String),
      folder: "node_modules/zustand",
      license: "MIT",
      copyright: ["2019 Paul Henschel"],
    });
    const font = describeWork(join(modules, "@fontsource", "fira-code"), ui);
    expect(font.license).toBe("OFL-1.1");
    expect(font.copyright).toEqual([expect.stringMatching(/^2014-2020 The Fira Code Project Authors/)]);
  });

  it("names the author of a package that ships no licence file", () => {
    expect(describeWork(join(modules, "@xterm", "addon-serialize"), ui).copyright).toEqual(["The xterm.js authors"]);
  });

  it("reads a work in the sources from the licence file beside it", () => {
    expect(describeWork(join(root, "src/styles/fonts"), root)).toEqual({
      name: "src/styles/fonts",
      version: "",
      folder: "src/styles/fonts",
      license: "OFL-1.1",
      copyright: ["2017 Example Inc. All Rights Reserved."],
    });
    writeFileSync(join(root, "src/styles/fonts/OFL.txt"), "Copyright 2017 Example Inc.\nAll rights reserved.\n");
    expect(() => describeWork(join(root, "src/styles/fonts"), root)).toThrow(/no notice or licence known/);
  });
});

describe("styleSheetFiles", () => {
  it("resolves local url()s against the sheet, leaving out data, other origins and the site's root", () => {
    const css = `a { b: url(x.png); c: url('../y.woff2#f'); d: url("data:font/woff2;base64,AA");
      e: url(https://h/z.png); f: url(/abs.png); }`;
    expect(styleSheetFiles(css, "/u/src/s/app.css")).toEqual(["/u/src/s/x.png", "/u/src/y.woff2"]);
  });
});

describe("the plugin", () => {
  function build(out: string | undefined, bundle: Record<string, unknown>) {
    const plugin = bundledWorks(out);
    (plugin.configResolved as (c: { root: string }) => void)({ root });
    const sheet = join(root, "src/styles/app.css");
    (plugin.transform as { handler: (code: string, id: string) => unknown }).handler(
      readFileSync(sheet, "utf8"),
      sheet,
    );
    (plugin.generateBundle as (o: unknown, b: unknown) => void)({}, bundle);
  }

  it("writes the works of the chunks' modules, the emitted assets and the sheets' inlined files, by name", () => {
    const out = join(root, "works.json");
    build(out, {
      "index.js": {
        type: "chunk",
        modules: { [join(modules, "zustand/esm/index.mjs")]: {}, [join(root, "src/main.tsx")]: {} },
      },
      "f.woff2": { type: "asset", originalFileNames: [join(modules, "@fontsource/fira-code/files/f.woff2")] },
    });
    const works = JSON.parse(readFileSync(out, "utf8"));
    expect(works.map((w: { name: string }) => w.name)).toEqual([
      "@fontsource/fira-code",
      "src/styles/fonts",
      "zustand",
    ]);
  });
});
