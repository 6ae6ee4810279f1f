// The emulator with the build's rewrites of its code (xtermFixes.ts): its scrollbar under a burst of output (one sync
// per animation frame instead of one per scrolled line, ending at the buffer's position at that frame), and the rows
// it draws while its output scrolls, shown or not.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { Terminal } from "@xterm/xterm";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { rewriteEmulator } from "../../xtermFixes";
import { installDomStubs } from "../test/domStubs";

const CELL_HEIGHT = 17;

// The parts of xterm's viewport this test looks at (internal, hence typed here).
interface Viewport {
  _sync(): void;
  _scrollableElement: {
    getScrollPosition(): { scrollTop: number };
    getScrollDimensions(): { scrollHeight: number };
  };
}

// The DOM renderer's entry points this test counts (internal, hence typed here).
interface Renderer {
  renderRows(start: number, end: number): void;
  handleSelectionChanged(start: unknown, end: unknown, columnSelectMode: boolean): void;
}

let frames: FrameRequestCallback[] = [];
// The emulator's visibility observer: `shown(false)` tells it its terminal went out of sight.
let visibility: ((entries: Partial<IntersectionObserverEntry>[]) => void) | undefined;
const shown = (isIntersecting: boolean) =>
  visibility?.([{ isIntersecting, intersectionRatio: isIntersecting ? 1 : 0 }]);
let term: Terminal;
let viewport: Viewport;
let syncs: ReturnType<typeof vi.spyOn>;

function runFrames() {
  for (let i = 0; i < 3 && frames.length > 0; i++) {
    const due = frames;
    frames = [];
    due.forEach((f) => f(performance.now()));
  }
}

const write = (data: string) => new Promise<void>((resolve) => term.write(data, resolve));
const lines = (from: number, n: number) => Array.from({ length: n }, (_, i) => `line ${from + i}\r\n`).join("");

/** The scrollbar as it stands, in lines: its position and the buffer length it was sized for. */
function scrollbar() {
  const el = viewport._scrollableElement;
  return {
    top: el.getScrollPosition().scrollTop / CELL_HEIGHT,
    length: el.getScrollDimensions().scrollHeight / CELL_HEIGHT,
  };
}

beforeEach(() => {
  installDomStubs();
  // The character measurement reads its element's box; jsdom lays nothing out, so give cells a size.
  const measured = (size: number) =>
    function (this: HTMLElement) {
      return this.classList.contains("xterm-char-measure-element") ? size : 0;
    };
  vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockImplementation(measured(32 * 9));
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(measured(CELL_HEIGHT));
  // Animation frames run when the test says so.
  frames = [];
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((f) => frames.push(f));
  vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
  visibility = undefined;
  vi.stubGlobal(
    "IntersectionObserver",
    class {
      constructor(callback: (entries: Partial<IntersectionObserverEntry>[]) => void) {
        visibility = callback;
      }
      observe() {}
      disconnect() {}
    },
  );
  const host = document.createElement("div");
  document.body.appendChild(host);
  term = new Terminal({ cols: 40, rows: 10, scrollback: 50_000 });
  term.open(host);
  runFrames();
  viewport = (term as unknown as { _core: { _viewport: Viewport } })._core._viewport;
  syncs = vi.spyOn(viewport, "_sync");
});

afterEach(() => {
  term.dispose();
  document.body.innerHTML = "";
});

describe("the scrollbar under a burst of output", () => {
  it("syncs once per frame, not per line, and ends at the bottom", async () => {
    await write(lines(0, 5000));
    expect(term.buffer.active.viewportY).toBe(5000 - 10 + 1);
    expect(syncs.mock.calls.length).toBeLessThanOrEqual(2); // was one per scrolled line
    runFrames();
    expect(scrollbar()).toEqual({ top: term.buffer.active.viewportY, length: term.buffer.active.length });
  });

  it("follows the buffer after the user scrolled away and back (no remembered position)", async () => {
    await write(lines(0, 2000));
    runFrames();
    term.scrollLines(-50);
    runFrames();
    expect(scrollbar().top).toBe(term.buffer.active.baseY - 50);
    term.scrollToBottom();
    runFrames();
    await write(lines(2000, 3000));
    runFrames();
    expect(term.buffer.active.viewportY).toBe(term.buffer.active.baseY);
    expect(scrollbar()).toEqual({ top: term.buffer.active.baseY, length: term.buffer.active.length });
  });

  it("scrolls by lines from the buffer's position even before the frame", async () => {
    await write(lines(0, 100));
    runFrames();
    await write(lines(100, 3000));
    term.scrollLines(-5); // the scrollbar still shows the position of the last frame
    runFrames();
    expect(term.buffer.active.viewportY).toBe(term.buffer.active.baseY - 5);
    expect(scrollbar().top).toBe(term.buffer.active.baseY - 5);
  });
});

describe("the rows drawn while output scrolls", () => {
  const renderer = () =>
    (term as unknown as { _core: { _renderService: { _renderer: { value: Renderer } } } })._core._renderService
      ._renderer.value;
  const rowText = (y: number) => document.querySelectorAll(".xterm-rows > div")[y]?.textContent?.trimEnd();

  it("draws nothing for a terminal out of sight, and its current rows once it is shown again", async () => {
    shown(false);
    const draws = vi.spyOn(renderer(), "renderRows");
    for (let i = 0; i < 20; i++) {
      await write(lines(i * 5, 5));
      runFrames();
    }
    expect(draws).not.toHaveBeenCalled(); // drew every row at every scroll
    shown(true);
    runFrames();
    expect(draws).toHaveBeenCalled();
    expect(rowText(8)).toBe("line 99");
  });

  it("draws a frame that scrolled once, with no selection", async () => {
    await write(lines(0, 20));
    runFrames();
    const draws = vi.spyOn(renderer(), "renderRows");
    await write(lines(20, 3));
    runFrames();
    expect(draws).toHaveBeenCalledTimes(1); // twice: once more for the selection that stayed empty
    expect(rowText(8)).toBe("line 22");
  });

  it("still moves a selection with the scrolled text", async () => {
    await write(lines(0, 20));
    runFrames();
    term.selectLines(15, 16);
    runFrames();
    const moved = vi.spyOn(renderer(), "handleSelectionChanged");
    await write(lines(20, 3));
    runFrames();
    expect(moved).toHaveBeenCalled();
    expect(term.getSelection()).toBe("line 15\nline 16");
  });
});

describe("lines recycled by a full scrollback", () => {
  // A line's maps of combined characters and extended attributes (internal, hence typed here).
  interface Line {
    _combined: Record<number, string>;
    _extendedAttrs: Record<number, unknown>;
  }
  const lineAt = (y: number) =>
    (term as unknown as { _core: { buffer: { lines: { get(i: number): Line } } } })._core.buffer.lines.get(y);
  const text = (y: number) => term.buffer.active.getLine(y)?.translateToString(true);

  beforeEach(() => {
    term.options.scrollback = 20;
  });

  it("keeps their empty maps instead of making new ones for every line", async () => {
    await write(lines(0, 100)); // the scrollback is full: every new line reuses the oldest
    const oldest = lineAt(0);
    const maps = [oldest._combined, oldest._extendedAttrs];
    await write(lines(100, 1)); // the oldest line comes back as the newest
    const newest = lineAt(term.buffer.active.length - 1); // the cursor's line
    expect(newest).toBe(oldest);
    expect([newest._combined, newest._extendedAttrs]).toEqual(maps);
    expect(newest._combined).toBe(maps[0]); // a new empty map each time: garbage at every scrolled line
    expect(newest._extendedAttrs).toBe(maps[1]);
  });

  it("carries combined characters and underline styles, and drops those of the line's last use", async () => {
    const styled = "cafe\u0301 \x1b[4:3mwavy\x1b[0m\r\n";
    await write(lines(0, 100));
    for (let i = 0; i < 40; i++) await write(i % 2 ? styled : `plain ${i}\r\n`);
    const last = term.buffer.active.length - 2; // the line above the cursor's
    expect(text(last)).toBe("cafe\u0301 wavy");
    expect(Object.keys(lineAt(last)._combined)).toHaveLength(1);
    expect(Object.keys(lineAt(last)._extendedAttrs)).toHaveLength(4);
    expect(text(last - 1)).toBe("plain 38");
    expect(Object.keys(lineAt(last - 1)._combined)).toHaveLength(0);
    expect(Object.keys(lineAt(last - 1)._extendedAttrs)).toHaveLength(0);
  });
});

describe("the rewrite of the emulator's code", () => {
  const lib = dirname(createRequire(import.meta.url).resolve("@xterm/xterm"));

  it.each(["xterm.mjs", "xterm.js"])("applies to %s", (file) => {
    const out = rewriteEmulator(readFileSync(join(lib, file), "utf8"), file);
    expect(out).not.toMatch(/onScroll\(\(?\(\)=>this\._sync\(\)/);
    expect(out.match(/this\._scrollSyncQueued&&this\._sync\(\)/g)).toHaveLength(1);
    expect(out.match(/if\(this\._isPaused\)\{this\._needsSelectionRefresh=!0/g)).toHaveLength(1);
    expect(out.match(/;\{let \w+=!1;for\(const k in this\._combined\)/g)).toHaveLength(1);
  });

  it("fails when the code it rewrites is not there", () => {
    expect(() => rewriteEmulator("scrollLines(e){}", "changed.js")).toThrow(
      "the scrollbar sync on every scrolled line was found 0 times in changed.js (expected once)",
    );
  });
});
