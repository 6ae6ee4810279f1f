// A build-time fix to the terminal emulator (@xterm/xterm 6.0.0) applied to its bundled code.
//
// Its viewport syncs the scrollbar (scroll height and position, both layout-forcing DOM writes) on every line the
// buffer scrolls: about 100 µs a line, which made a flood of output spend most of its time there. The rewrite
// defers that sync to the next animation frame, once per frame however many lines scrolled, and the deferred sync
// reads the buffer's position at that frame (not one remembered when it was queued). A relative scroll
// (`scrollLines`: keys, scroll to bottom, selection drag) first syncs a pending change, so it starts from where the
// buffer is and not from where the scrollbar last was.
//
// Every rewrite must match exactly once in each emulator file Vite loads, and a build must load one: an upgrade that
// changes the code fails the build here instead of silently dropping the fix.
import type { Plugin } from "vite";

// Both published builds of the emulator (the ES module and the CommonJS one; their minifiers differ slightly).
const EMULATOR_FILE = /[\\/]@xterm[\\/]xterm[\\/]lib[\\/]xterm\.m?js$/;

interface Rewrite {
  what: string;
  find: RegExp;
  replace: string;
}

const REWRITES: Rewrite[] = [
  {
    what: "the scrollbar sync on every scrolled line",
    find: /this\._bufferService\.onScroll\((?:\(\)=>this\._sync\(\)|\(\(\)=>this\._sync\(\)\))\)/g,
    replace:
      "this._bufferService.onScroll(()=>{" +
      "this._scrollSyncQueued||(this._scrollSyncQueued=!0," +
      "this._renderService.addRefreshCallback(()=>{this._scrollSyncQueued=!1,this._sync()}))})",
  },
  {
    what: "the relative scroll's start from the scrollbar's position",
    find: /scrollLines\((\w+)\)\{(const|let) (\w+)=this\._scrollableElement\.getScrollPosition\(\);/g,
    replace: "scrollLines($1){this._scrollSyncQueued&&this._sync();$2 $3=this._scrollableElement.getScrollPosition();",
  },
];

/** Applies the rewrites to `code` (one emulator file); throws naming the first that does not match exactly once. */
export function rewriteEmulator(code: string, file: string): string {
  let out = code;
  for (const r of REWRITES) {
    const found = out.match(r.find)?.length ?? 0;
    if (found !== 1) {
      throw new Error(
        `xterm scroll-sync rewrite: ${r.what} was found ${found} times in ${file} (expected once); ` +
          "the emulator changed, so update ui/xtermScrollSync.ts",
      );
    }
    out = out.replace(r.find, r.replace);
  }
  return out;
}

export function xtermScrollSync(): Plugin {
  let rewritten = 0;
  return {
    name: "korvalin-xterm-scroll-sync",
    enforce: "pre",
    buildStart() {
      rewritten = 0;
    },
    transform(code, id) {
      const file = id.split("?")[0];
      if (!EMULATOR_FILE.test(file)) return null;
      rewritten++;
      return { code: rewriteEmulator(code, file), map: null };
    },
    generateBundle() {
      if (rewritten === 0) this.error("xterm scroll-sync rewrite: the emulator's file was never loaded");
    },
  };
}
