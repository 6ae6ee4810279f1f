// Lists the third-party works a build bundles, for the copyright file of the installed package: every package whose
// modules end up in a chunk or whose files are emitted as assets (the fonts). Written as JSON to the file named by
// the plugin's argument (the native build passes KORVALIN_UI_WORKS); without one the plugin does nothing.
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Plugin } from "vite";

export interface BundledWork {
  name: string;
  version: string;
  /** The package's licence as its package.json names it. */
  license: string;
  /** The notices of its licence file ("Copyright" and "(c)" taken off), else its author. */
  copyright: string[];
}

// The innermost node_modules package a module id or asset path lies in; ids may carry a "\0" prefix or a query.
const IN_PACKAGE = /^(.*[\\/]|)node_modules[\\/]((?:@[^\\/?]+[\\/])?[^\\/?]+)/;

/** The folders of the packages the given module ids and asset paths (relative ones against `root`) belong to. */
export function packageFolders(sources: Iterable<string>, root: string): string[] {
  const folders = new Set<string>();
  for (const source of sources) {
    const match = IN_PACKAGE.exec(source.replace(/^\0/, ""));
    if (match) folders.add(resolve(root, match[1], "node_modules", match[2]));
  }
  return [...folders].sort();
}

const LICENSE_FILE = /^(licen[cs]e|copying|ofl)(\.(md|txt))?$/i;
// A notice line, not the licence's own words about notices ("The above copyright notice…").
const NOTICE = /^\s*Copyright\s+(?:\([cC]\)\s*|©\s*|(?=[0-9]))/;

export function describeWork(folder: string): BundledWork {
  const pkg = JSON.parse(readFileSync(join(folder, "package.json"), "utf8"));
  const license = typeof pkg.license === "string" ? pkg.license : "";
  if (!license) throw new Error(`${pkg.name}: the bundled package names no licence`);
  const file = readdirSync(folder).find((name) => LICENSE_FILE.test(name));
  const lines = file ? readFileSync(join(folder, file), "utf8").split("\n") : [];
  let copyright = lines.filter((line) => NOTICE.test(line)).map((line) => line.replace(NOTICE, "").trim());
  if (copyright.length === 0) {
    const author = typeof pkg.author === "string" ? pkg.author : pkg.author?.name;
    if (!author) throw new Error(`${pkg.name}: the bundled package names no copyright holder`);
    copyright = [author];
  }
  return { name: pkg.name, version: pkg.version, license, copyright };
}

export function bundledWorks(outFile: string | undefined): Plugin {
  let root = process.cwd();
  return {
    name: "korvalin-bundled-works",
    apply: "build",
    configResolved(config) {
      root = config.root;
    },
    generateBundle(_options, bundle) {
      if (!outFile) return;
      const sources: string[] = [];
      for (const item of Object.values(bundle)) {
        if (item.type === "chunk") sources.push(...Object.keys(item.modules));
        else sources.push(...item.originalFileNames);
      }
      const works = packageFolders(sources, root)
        .filter((folder) => existsSync(join(folder, "package.json")))
        .map(describeWork)
        .sort((a, b) => a.name.localeCompare(b.name));
      writeFileSync(outFile, JSON.stringify(works, null, 2) + "\n");
    },
  };
}
