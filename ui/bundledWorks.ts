// Lists the third-party works a build bundles, for the copyright file of the installed package. A bundled file comes
// from a work when it lies in a package under node_modules, or in a folder of the UI's own sources that keeps a
// licence file (a third-party file committed with its licence beside it); the UI's other files are the project's.
// The bundled files are the chunks' modules, the emitted assets and the files the style sheets name with url(),
// which the build may inline (small fonts) without emitting them. Written as JSON to the file named by the plugin's
// argument (the native build passes KORVALIN_UI_WORKS); without one the plugin does nothing.
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import type { Plugin } from "vite";

export interface BundledWork {
  /** The package's name, or for a work in the UI's sources its folder. */
  name: string;
  /** The package's version; empty for a work in the UI's sources. */
  version: string;
  /** The work's folder, relative to the UI's root. */
  folder: string;
  /** The licence: as the package.json names it, or as the licence file's text shows it. */
  license: string;
  /** The notices of its licence file ("Copyright" and "(c)" taken off), else the package's author. */
  copyright: string[];
}

// The innermost node_modules package a module id or asset path lies in; ids may carry a "\0" prefix or a query.
const IN_PACKAGE = /^(.*[\\/]|)node_modules[\\/]((?:@[^\\/?]+[\\/])?[^\\/?]+)/;
const LICENSE_FILE = /^(licen[cs]e|copying|ofl)(\.(md|txt))?$/i;
// A notice line, not the licence's own words about notices ("The above copyright notice…").
const NOTICE = /^\s*Copyright\s+(?:\([cC]\)\s*|©\s*|(?=[0-9]))/;
// The licences a licence file's text is recognised by.
const LICENSE_TEXTS: [RegExp, string][] = [
  [/SIL Open Font License,? Version 1\.1/i, "OFL-1.1"],
  [/Permission is hereby granted, free of charge, to any person obtaining a copy/, "MIT"],
];

function licenseFile(folder: string): string | undefined {
  const name = readdirSync(folder).find((entry) => LICENSE_FILE.test(entry));
  return name && join(folder, name);
}

/** The folders of the works the given module ids and file paths (relative ones against `root`) come from. */
export function workFolders(sources: Iterable<string>, root: string): string[] {
  const folders = new Set<string>();
  for (const source of sources) {
    const file = resolve(root, source.replace(/^\0/, "").replace(/\?.*$/, ""));
    const match = IN_PACKAGE.exec(file);
    if (match) {
      folders.add(join(match[1], "node_modules", match[2]));
      continue;
    }
    for (let dir = dirname(file); dir.startsWith(root + "/"); dir = dirname(dir)) {
      if (existsSync(dir) && licenseFile(dir)) {
        folders.add(dir);
        break;
      }
    }
  }
  return [...folders].sort();
}

export function describeWork(folder: string, root: string): BundledWork {
  const file = licenseFile(folder);
  const text = file ? readFileSync(file, "utf8") : "";
  const notices = text
    .split("\n")
    .filter((line) => NOTICE.test(line))
    .map((line) => line.replace(NOTICE, "").trim());
  const where = relative(root, folder);
  if (!existsSync(join(folder, "package.json"))) {
    const license = LICENSE_TEXTS.find(([pattern]) => pattern.test(text))?.[1];
    if (!license || notices.length === 0) throw new Error(`${where}: a licence file with no notice or licence known`);
    return { name: where, version: "", folder: where, license, copyright: notices };
  }
  const pkg = JSON.parse(readFileSync(join(folder, "package.json"), "utf8"));
  const license = typeof pkg.license === "string" ? pkg.license : "";
  if (!license) throw new Error(`${pkg.name}: the bundled package names no licence`);
  const author = typeof pkg.author === "string" ? pkg.author : pkg.author?.name;
  const copyright = notices.length > 0 ? notices : author ? [author] : [];
  if (copyright.length === 0) throw new Error(`${pkg.name}: the bundled package names no copyright holder`);
  return { name: pkg.name, version: pkg.version, folder: where, license, copyright };
}

// The local files a style sheet names with url() (not data, not other origins, not the site's root).
const CSS_URL = /url\(\s*(["']?)([^"')]+)\1\s*\)/g;
export function styleSheetFiles(css: string, sheet: string): string[] {
  return [...css.matchAll(CSS_URL)]
    .map((m) => m[2].trim())
    .filter((url) => !/^([a-z][a-z0-9+.-]*:|\/|#)/i.test(url))
    .map((url) => resolve(dirname(sheet), url.replace(/[?#].*$/, "")));
}

export function bundledWorks(outFile: string | undefined): Plugin {
  let root = process.cwd();
  const styleFiles = new Set<string>();
  return {
    name: "korvalin-bundled-works",
    apply: "build",
    configResolved(config) {
      root = config.root;
    },
    transform: {
      // Before the style sheets are compiled, while their url()s still name the files.
      order: "pre",
      handler(code, id) {
        const sheet = id.replace(/\?.*$/, "");
        if (outFile && sheet.endsWith(".css")) for (const file of styleSheetFiles(code, sheet)) styleFiles.add(file);
        return null;
      },
    },
    generateBundle(_options, bundle) {
      if (!outFile) return;
      const sources = [...styleFiles];
      for (const item of Object.values(bundle)) {
        if (item.type === "chunk") sources.push(...Object.keys(item.modules));
        else sources.push(...item.originalFileNames);
      }
      const works = workFolders(sources, root)
        .map((folder) => describeWork(folder, root))
        .sort((a, b) => a.name.localeCompare(b.name));
      writeFileSync(outFile, JSON.stringify(works, null, 2) + "\n");
    },
  };
}
