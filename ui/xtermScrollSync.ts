// Build-time fixes to the terminal emulator (@xterm/xterm 6.0.0) applied to its bundled code.
//
// Its viewport syncs the scrollbar (scroll height and position, both layout-forcing DOM writes) on every line the
// buffer scrolls: about 100 µs a line, which made a flood of output spend most of its time there. The rewrite
// defers that sync to the next animation frame, once per frame however many lines scrolled, and the deferred sync
// reads the buffer's position at that frame (not one remembered when it was queued). A relative scroll
// (`scrollLines`: keys, scroll to bottom, selection drag) first syncs a pending change, so it starts from where the
// buffer is and not from where the scrollbar last was.
//
// Its renderer draws every animation frame while output keeps coming. Under a flood each of those frames redraws
// every row and the web view paints and composites the whole terminal again, which takes the web process's time
// from the output itself (and from the keys typed meanwhile). The rewrite lets a frame draw only once
// MIN_RENDER_GAP_MS have passed since the last frame that drew, else the rows wait for the next frame: a flood is
// drawn at about 30 frames a second, and a change after a pause (an echoed key) is drawn at the next frame as before.
//
// Every rewrite must match as often as it says in each emulator file Vite loads, and a build must load one: an
// upgrade that changes the code fails the build here instead of silently dropping the fix.
import type { Plugin } from "vite";

// Both published builds of the emulator (the ES module and the CommonJS one; their minifiers differ slightly).
const EMULATOR_FILE = /[\\/]@xterm[\\/]xterm[\\/]lib[\\/]xterm\.m?js$/;

/** The least time between two frames that draw, in the frames' own timestamps. */
export const MIN_RENDER_GAP_MS = 30;

interface Rewrite {
  what: string;
  find: RegExp;
  replace: string;
  /** How often it must match; once unless said. */
  count?: number;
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
  {
    what: "the render debouncer's frame requests",
    find: /requestAnimationFrame\((?:\(\)=>this\._innerRefresh\(\)|\(\(\)=>this\._innerRefresh\(\)\))\)/g,
    replace: "requestAnimationFrame(korvalinFrame=>this._innerRefresh(korvalinFrame))",
    count: 2,
  },
  {
    what: "the render debouncer's draw on every frame",
    find: /_innerRefresh\(\)\{if\(this\._animationFrame=void 0,/g,
    replace:
      "_innerRefresh(korvalinFrame){if(korvalinFrame!==void 0){" +
      "if(this._korvalinDrawn!==void 0&&korvalinFrame>=this._korvalinDrawn" +
      `&&korvalinFrame-this._korvalinDrawn<${MIN_RENDER_GAP_MS}){` +
      "this._animationFrame=this._coreBrowserService.window.requestAnimationFrame(" +
      "f=>this._innerRefresh(f));return}this._korvalinDrawn=korvalinFrame}" +
      "if(this._animationFrame=void 0,",
  },
];

/** Applies the rewrites to `code` (one emulator file); throws naming the first that does not match as often as it must. */
export function rewriteEmulator(code: string, file: string): string {
  let out = code;
  for (const r of REWRITES) {
    const found = out.match(r.find)?.length ?? 0;
    const expected = r.count ?? 1;
    if (found !== expected) {
      throw new Error(
        `xterm scroll-sync rewrite: ${r.what} was found ${found} times in ${file} ` +
          `(expected ${expected === 1 ? "once" : `${expected} times`}); ` +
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
