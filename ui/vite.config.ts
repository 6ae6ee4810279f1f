/// <reference types="vitest/config" />
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { bundledWorks } from "./bundledWorks";
import { xtermFixes } from "./xtermFixes";

const here = fileURLToPath(new URL(".", import.meta.url));

// The native build puts the assets into its own build tree (KORVALIN_UI_OUT) and embeds what the manifest lists.
// Fonts below Vite's default inline limit (4 KiB) become data URLs; the rest are files under /assets/.
export default defineConfig({
  root: here,
  // ASCII output (other characters escaped): the engine keeps a script holding any character beyond Latin-1, and the
  // translations hold many, as 16-bit text, twice the memory for the page's whole life.
  esbuild: { jsx: "automatic", charset: "ascii" },
  // Fixes to the emulator applied to its code at build time (see the file); lists the bundled third-party works for
  // the installed package's copyright file.
  plugins: [xtermFixes(), bundledWorks(process.env.KORVALIN_UI_WORKS)],
  build: {
    outDir: process.env.KORVALIN_UI_OUT || `${here}dist`,
    emptyOutDir: true,
    manifest: true,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    unstubGlobals: true,
    // The first render of the window in a test file loads the emulator and every component; on a loaded
    // machine that alone can take seconds.
    testTimeout: 60_000,
    // Loaded through Vite's pipeline (not straight from node_modules) so the tests run the rewritten emulator.
    server: { deps: { inline: [/@xterm\/xterm/] } },
  },
});
