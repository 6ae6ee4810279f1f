// Build-time fixes to the terminal emulator (@xterm/xterm 6.0.0) applied to its bundled code.
//
// Scrollbar sync: its viewport syncs the scrollbar (scroll height and position, both layout-forcing DOM writes) on
// every line the buffer scrolls: about 100 µs a line, which made a flood of output spend most of its time there. The
// rewrite defers that sync to the next animation frame, once per frame however many lines scrolled, and the deferred
// sync reads the buffer's position at that frame (not one remembered when it was queued). A relative scroll
// (`scrollLines`: keys, scroll to bottom, selection drag) first syncs a pending change, so it starts from where the
// buffer is and not from where the scrollbar last was.
//
// Selection redraw: every scroll asks for the selection to be redrawn, and the DOM renderer answers that by drawing
// all its rows at once, outside the renderer's pause and its frame scheduling. A terminal that is not shown (a tab in
// the background) drew every row each time its output scrolled, and measured every character again while doing so
// (a hidden element has no width, and a width of 0 is never cached): one forced layout per character. A shown
// terminal drew every row twice in a frame that scrolled. The rewrite leaves a selection that stays empty alone, and
// while the renderer is paused keeps the change for the full redraw that ends the pause.
//
// Recycled lines: once the scrollback is full, every new line reuses the oldest one, and copying the blank line into
// it gave it two new maps (combined characters, extended attributes) even when both lines had none. Each scrolled
// line turned two long-lived maps into garbage that only a full collection frees, so a flood grew the page by far
// more than its scrollback holds. The rewrite keeps the line's own maps while both are empty.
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
    what: "the selection redraw on every scroll",
    find: /handleSelectionChanged\((\w+),(\w+),(\w+)\)\{this\._selectionState\.start=\1,this\._selectionState\.end=\2,this\._selectionState\.columnSelectMode=\3,this\._renderer\.value\?\.handleSelectionChanged\(\1,\2,\3\)\}/g,
    replace:
      "handleSelectionChanged($1,$2,$3){const s=this._selectionState,u=!$1&&!$2&&!s.start&&!s.end;" +
      "s.start=$1,s.end=$2,s.columnSelectMode=$3;" +
      "if(this._isPaused){this._needsSelectionRefresh=!0,this._needsFullRefresh=!0;return}" +
      "u||this._renderer.value?.handleSelectionChanged($1,$2,$3)}",
  },
  {
    what: "the new attribute maps of every recycled line",
    find: /,this\._combined=\{\};for\((let|const) (\w+) in (\w+)\._combined\)this\._combined\[\2\]=\3\._combined\[\2\];this\._extendedAttrs=\{\};for\((?:let|const) (\w+) in \3\._extendedAttrs\)this\._extendedAttrs\[\4\]=\3\._extendedAttrs\[\4\];/g,
    replace:
      ";{let $2=!1;for(const k in this._combined){$2=!0;break}for(const k in $3._combined){$2=!0;break}" +
      "if($2){this._combined={};for(const k in $3._combined)this._combined[k]=$3._combined[k]}}" +
      "{let $2=!1;for(const k in this._extendedAttrs){$2=!0;break}for(const k in $3._extendedAttrs){$2=!0;break}" +
      "if($2){this._extendedAttrs={};for(const k in $3._extendedAttrs)this._extendedAttrs[k]=$3._extendedAttrs[k]}}",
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
        `xterm rewrite: ${r.what} was found ${found} times in ${file} (expected once); ` +
          "the emulator changed, so update ui/xtermFixes.ts",
      );
    }
    out = out.replace(r.find, r.replace);
  }
  return out;
}

export function xtermFixes(): Plugin {
  let rewritten = 0;
  return {
    name: "korvalin-xterm-fixes",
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
      if (rewritten === 0) this.error("xterm rewrite: the emulator's file was never loaded");
    },
  };
}
