// How often the emulator draws under output, with the build's rewrite of its render debouncer (xtermScrollSync.ts):
// a frame draws only once MIN_RENDER_GAP_MS have passed since the last frame that drew, so a flood is drawn at
// about half the display's rate while a change after a pause is drawn at the next frame.
import { Terminal } from "@xterm/xterm";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MIN_RENDER_GAP_MS } from "../../xtermScrollSync";
import { installDomStubs } from "../test/domStubs";

const FRAME_MS = 1000 / 60;

let frames: FrameRequestCallback[] = [];
let clock = 0;
let term: Terminal;
let drawn: ReturnType<typeof vi.fn>;

/** One display frame: its time passes, then the callbacks asked for before it run with its timestamp. */
function frame() {
  clock += FRAME_MS;
  const due = frames;
  frames = [];
  due.forEach((f) => f(clock));
}

const write = (data: string) => new Promise<void>((resolve) => term.write(data, resolve));
const text = () => term.buffer.active.getLine(term.buffer.active.cursorY)?.translateToString(true);

beforeEach(() => {
  installDomStubs();
  const measured = (size: number) =>
    function (this: HTMLElement) {
      return this.classList.contains("xterm-char-measure-element") ? size : 0;
    };
  vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockImplementation(measured(32 * 9));
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(measured(17));
  frames = [];
  clock = 0;
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((f) => frames.push(f));
  vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
  const host = document.createElement("div");
  document.body.appendChild(host);
  term = new Terminal({ cols: 40, rows: 10 });
  term.open(host);
  for (let i = 0; i < 5; i++) frame();
  // The rows the renderer is asked to draw, frame by frame.
  const renderService = (term as unknown as { _core: { _renderService: { _renderRows(a: number, b: number): void } } })
    ._core._renderService;
  const renderRows = renderService._renderRows.bind(renderService);
  drawn = vi.fn((start: number, end: number) => renderRows(start, end));
  renderService._renderRows = drawn;
});

afterEach(() => {
  term.dispose();
  document.body.innerHTML = "";
});

describe("drawing under output", () => {
  it("draws a change after a pause at the next frame", async () => {
    await write("a");
    frame();
    expect(drawn).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 3; i++) frame(); // a pause
    await write("b");
    frame();
    expect(drawn).toHaveBeenCalledTimes(2);
    expect(text()).toBe("ab");
  });

  it("draws a flood at most once per gap, and its last rows in the end", async () => {
    const perFrame: number[] = [];
    for (let i = 0; i < 30; i++) {
      await write(`line ${i}\r\n`);
      const before = drawn.mock.calls.length;
      frame();
      perFrame.push(drawn.mock.calls.length - before);
    }
    frame();
    frame();
    const times = drawn.mock.calls.length;
    // Every other frame at 60 Hz (was every frame); no frame skipped twice in a row.
    expect(2 * FRAME_MS).toBeGreaterThanOrEqual(MIN_RENDER_GAP_MS);
    expect(times).toBeGreaterThanOrEqual(15);
    expect(times).toBeLessThanOrEqual(17);
    expect(perFrame.join("")).not.toMatch(/00/);
    // The rows that waited were drawn: the last draw covers the last line written.
    const [, end] = drawn.mock.calls[drawn.mock.calls.length - 1];
    expect(end).toBeGreaterThanOrEqual(term.buffer.active.cursorY - 1);
    expect(frames.length).toBe(0);
  });
});
