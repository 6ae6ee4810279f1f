// Floors under the window: the emulator alone, with the options and addons the window gives it and the build's fixes
// to its code, in a bare web view. "#tabs" and "#panes" draw what eight agent-like programs print (the same frames as
// the benchmark's agent program, made here on the page's clock): "#tabs" shows one terminal and keeps seven out of
// sight, as tabs do; "#panes" shows all eight in two rows of four, as panes do. "#flood-N" writes N MiB of the
// benchmark's flood text into one terminal as fast as it takes them, a megabyte at most unwritten (as the window's
// flow control allows), each piece a new array (as each event's bytes are), and then puts "flood MS" in the title.
// "#rest" shows one terminal and writes nothing: the window at rest with one tab; once the terminal is open and
// fitted it puts "opened NS" in the title, NS the wall clock in nanoseconds since the epoch (the page's load ends
// before its module has run). "#fed-tabs" and "#fed-panes" lay the terminals out as "#tabs" and "#panes" do but draw
// what real programs print, fed by bench_bare_webview's pseudo-terminals through the window's own call into the page
// (session "k" to terminal k): each batch read as JSON, each Base64 text decoded by the engine and written, and
// nothing more.
import "@xterm/xterm/css/xterm.css";
import "@fontsource/jetbrains-mono/400.css";
import "@fontsource/jetbrains-mono/700.css";
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { SerializeAddon } from "@xterm/addon-serialize";
import { Unicode11Addon } from "@xterm/addon-unicode11";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { Terminal } from "@xterm/xterm";

const COUNT = 8;
const BLOCK = 20;
const FRAME_MS = 50;
const LINE_EVERY = 10;
const SPINNER = "⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏";

const fed = location.hash.startsWith("#fed-");
const panes = location.hash === "#panes" || location.hash === "#fed-panes";
const flood = /^#flood-(\d+)$/.exec(location.hash);
const grid = document.getElementById("grid")!;
if (panes) grid.style.gridTemplate = "repeat(2, 1fr) / repeat(4, 1fr)";
const encoder = new TextEncoder();

function frame(n: number): string {
  const out = ["\x1b[?2026h"];
  if (n) out.push(`\x1b[${BLOCK}A`);
  if (n && n % LINE_EVERY === 0) {
    const line =
      `line ${String(n / LINE_EVERY).padStart(6, "0")} ` + "of work that scrolls up into the scrollback ".repeat(3);
    out.push("\x1b[2K" + line.slice(0, 100) + "\r\n");
  }
  const spin = SPINNER[n % SPINNER.length];
  for (let i = 0; i < BLOCK; i++) {
    const text =
      i === 0
        ? `\x1b[1;38;5;213m${spin} Working…\x1b[0m \x1b[2m↑ ${(((n * 37) % 99999) / 1000).toFixed(1)}k tokens\x1b[0m`
        : `\x1b[38;5;${16 + ((i * 11 + n) % 216)}m${spin}\x1b[0m step ${String(i).padStart(2, "0")} \x1b[33m${String(n).padStart(8, "0")}\x1b[0m`;
    out.push("\x1b[2K" + text + "\r\n");
  }
  out.push("\x1b[?2026l");
  return out.join("");
}

function openTerminal(hidden: boolean): Terminal {
  const host = document.createElement("div");
  host.className = "host";
  if (hidden) host.style.display = "none";
  if (!panes) host.style.gridArea = "1 / 1";
  grid.appendChild(host);
  const term = new Terminal({
    fontFamily: "JetBrains Mono, Menlo, Consolas, monospace",
    fontSize: 14,
    lineHeight: 1,
    scrollback: 100_000,
    cursorStyle: "bar",
    cursorBlink: true,
    theme: { background: "#0d1117", foreground: "#c9d1d9" },
    allowProposedApi: true,
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.loadAddon(new SearchAddon());
  term.loadAddon(new SerializeAddon());
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = "11";
  term.loadAddon(new WebLinksAddon());
  term.open(host);
  fit.fit();
  return term;
}

async function floodTerminal(term: Terminal, mib: number): Promise<number> {
  const line = "the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n";
  const piece = encoder.encode(line.repeat(Math.floor(16384 / line.length)));
  const total = mib * Math.floor((1 << 20) / (line.length - 1)) * line.length;
  const start = performance.now();
  let sent = 0;
  let written = 0;
  await new Promise<void>((done) => {
    const pump = () => {
      while (sent < total && sent - written < 1 << 20) {
        const bytes = piece.slice(0, Math.min(piece.length, total - sent));
        sent += bytes.length;
        term.write(bytes, () => {
          written += bytes.length;
          if (written === total) done();
          else pump();
        });
      }
    };
    pump();
  });
  return performance.now() - start;
}

if (flood) {
  const term = openTerminal(false);
  void document.fonts.ready.then(async () => {
    await new Promise((r) => setTimeout(r, 1000));
    document.title = `flood ${Math.round(await floodTerminal(term, Number(flood[1])))}`;
  });
} else if (location.hash === "#rest") {
  openTerminal(false);
  document.title = `opened ${Math.round((performance.timeOrigin + performance.now()) * 1e6)}`;
} else if (fed) {
  const terms = Array.from({ length: COUNT }, (_, k) => openTerminal(!panes && k < COUNT - 1));
  const fromBase64 = (Uint8Array as unknown as { fromBase64: (text: string) => Uint8Array }).fromBase64.bind(
    Uint8Array,
  );
  (window as unknown as { __KORVALIN__: unknown }).__KORVALIN__ = {
    __emitBatch(batch: string) {
      const items = JSON.parse(batch) as unknown[];
      for (let i = 0; i + 1 < items.length; i += 2) {
        const { sessionId, b64 } = items[i + 1] as { sessionId: string; b64: string };
        terms[Number(sessionId)].write(fromBase64(b64));
      }
    },
  };
} else {
  for (let k = 0; k < COUNT; k++) {
    const term = openTerminal(!panes && k < COUNT - 1);
    let n = 0;
    const start = performance.now() + k * 7;
    const tick = () => {
      term.write(encoder.encode(frame(n++)));
      setTimeout(tick, Math.max(0, start + n * FRAME_MS - performance.now()));
    };
    setTimeout(tick, k * 7);
  }
}
