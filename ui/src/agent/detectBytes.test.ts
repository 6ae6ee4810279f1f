// The detector reads raw output bytes with a shortcut for plain text; it must reach exactly what the plain reading
// reached (decode the stream, strip the escapes of each chunk, join the tail, classify), for any output cut anywhere.
import { describe, expect, it } from "vitest";
import { AGENT_CUE, AgentDetector, PROMPT_PATTERNS, SPINNER_CHARS, TAIL_LENGTH } from "./detect";
import { AGENT_ASKS_AFTER_DIFF, AGENT_WORKING, INSTALLER_QUESTION, SHELL_SESSION } from "./recordedOutputs";

// The plain reading, written out in full here so the detector's own code cannot agree with itself.
class PlainReading {
  tail = "";
  lastActivity = 0;
  waiting = false;
  agentSeen = false;
  lastReason = "";
  private readonly decoder = new TextDecoder();

  feed(bytes: Uint8Array, now: number) {
    const text = this.decoder.decode(bytes, { stream: true });
    const stripped = text
      .replace(/\x1b\[[0-9;?]*[ -/]*[@-~]/g, "")
      .replace(/\x1b\][^\x07\x1b]*(\x07|\x1b\\)/g, "")
      .replace(/\x1b[@-Z\\-_]/g, "");
    this.tail = (this.tail + stripped).slice(-TAIL_LENGTH);
    const spinner = SPINNER_CHARS.test(text);
    const cue = AGENT_CUE.test(this.tail) || AGENT_CUE.test(text);
    const working = spinner || cue;
    let reason = cue ? "agent-cue" : spinner ? "spinner" : "";
    const waiting = !working && PROMPT_PATTERNS.some((p) => p.test(this.tail));
    if (waiting) reason = "prompt";
    if (reason) this.lastReason = reason;
    if (cue) this.agentSeen = true;
    if (working) {
      this.lastActivity = now;
      this.waiting = false;
    }
    if (waiting) this.waiting = true;
  }
}

const encoder = new TextEncoder();
type Piece = string | number[];
const bytesOf = (piece: Piece) => (typeof piece === "string" ? encoder.encode(piece) : Uint8Array.from(piece));

function expectSameReading(chunks: readonly Uint8Array[]) {
  const d = new AgentDetector();
  const plain = new PlainReading();
  let now = 1_000_000;
  chunks.forEach((chunk, i) => {
    now += 37 * (i % 5);
    d.feedBytes(chunk, now);
    plain.feed(chunk, now);
    const { tail, lastActivity, waiting, agentSeen, lastReason } = d;
    expect({ chunk: i, tail, lastActivity, waiting, agentSeen, lastReason }).toEqual({
      chunk: i,
      tail: plain.tail,
      lastActivity: plain.lastActivity,
      waiting: plain.waiting,
      agentSeen: plain.agentSeen,
      lastReason: plain.lastReason,
    });
  });
}

const BOM = [0xef, 0xbb, 0xbf];
const long = (n: number) => "the quick brown fox 0123456789\r\n".repeat(Math.ceil(n / 32)).slice(0, n);

describe("reading output bytes", () => {
  it.each<[string, Piece[]]>([
    ["plain chunks longer than the tail", [long(3000), long(5000), long(2000), long(1999)]],
    ["a cue early in a long plain chunk, out of the tail", ["esc to interrupt" + long(4000), long(10)]],
    ["cues in upper and mixed case", [long(2500) + "TOOL USE" + long(2500), "x", "Compacting" + long(3000)]],
    ["near misses of the cues", ["tool\tuse esc  to interrupt compactin tooluse tool\x00use tool us", "e"]],
    ["a cue cut between two chunks", [long(2500) + "esc to in", "terrupt" + long(2500)]],
    ["a cue at the very end of a chunk", [long(100) + "tool use"]],
    ["empty chunks first and between", [[], [], "Do you want to proceed?", [], "\r\n"]],
    ["a question in plain text", [long(3000), "\r\nOverwrite? [y/n] "]],
    ["a byte order mark at the start", [[...BOM, 0x68, 0x69], "Confirm?"]],
    ["a byte order mark in its own first chunk", [BOM, "text"]],
    ["a byte order mark after plain text", ["a", [...BOM, 0x62]]],
    ["a byte order mark after an empty chunk", [[], [...BOM, 0x62]]],
    ["a character cut between chunks, then plain text", [[0xe2, 0xa0], [0x8b], " building", long(3000)]],
    ["a character cut before plain text", [[0x61, 0xe2, 0xa0], "plain"]],
    ["a stray lead byte before plain text", [[0xc3], "abc", long(2100)]],
    ["a stray continuation byte and invalid bytes", [[0x80, 0xff, 0x61], "ok", [0xf0, 0x9f], [0x98], [0x80, 0x20]]],
    ["an escape sequence cut between chunks", ["\x1b[3", "1mred", long(2200), "\x1b", "[0m"]],
    ["a long title sequence over several chunks", ["\x1b]0;" + "t".repeat(3000), "t".repeat(3000), "\x07after"]],
    ["spinners, then plain output", ["⠋ working", "⠙ working", long(2500), "done"]],
    ["thinking after plain text", [long(2000), "Thinking… 3s", long(500)]],
    ["escapes in a long chunk", [long(1000) + "\x1b[1mbold\x1b[0m" + long(3000)]],
    ["recorded: an agent works, then asks", [...AGENT_WORKING, ...AGENT_ASKS_AFTER_DIFF]],
    ["recorded: a shell, then a package manager's question", [...SHELL_SESSION, ...INSTALLER_QUESTION]],
  ])("%s", (_, pieces) => {
    expectSameReading(pieces.map(bytesOf));
  });

  it("reads any output cut anywhere as the plain reading does", () => {
    // A small seeded generator (mulberry32): every run checks the same streams.
    let seed = 0x2f1d;
    const random = () => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    const pick = <T>(list: readonly T[]): T => list[Math.floor(random() * list.length)];
    const randomCase = (s: string) => [...s].map((c) => (random() < 0.3 ? c.toUpperCase() : c)).join("");
    const tokens: (() => Piece)[] = [
      () => "word ",
      () => "\r\n",
      () => long(Math.floor(random() * 5000)),
      () =>
        randomCase(pick(["esc to interrupt", "compacting", "tool use", "thinking…", "↑ 1.2k tokens", "9 tokens ·"])),
      () => pick(["Do you want to proceed?", "❯ 1. Yes", "Continue? ", "(y/n)", "press ENTER to continue", "2) No"]),
      () => pick(["⠋", "⠙", "✻", "✽", "é", "…", "·", "😀", "\u2028"]),
      () => `\x1b[${Math.floor(random() * 40)};1m`,
      () => "\x1b]0;" + "title ".repeat(Math.floor(random() * 800)) + pick(["\x07", "\x1b\\", ""]),
      () => pick(["\x1bM", "\x1b\\", "\x1b", "\x1b[", "\x1b]"]),
      () => pick([BOM, [0x80], [0xc3], [0xe2, 0x80], [0xff], [0xf0, 0x9f, 0x98]]),
      () => pick(["\t", "\x00", "\x07", "t", "e", "c", "T"]),
    ];
    for (let stream = 0; stream < 300; stream++) {
      const parts = Array.from({ length: 1 + Math.floor(random() * 40) }, () => bytesOf(pick(tokens)()));
      const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
      parts.reduce((at, p) => (all.set(p, at), at + p.length), 0);
      const chunks: Uint8Array[] = [];
      for (let at = 0; at < all.length;) {
        const size = random() < 0.1 ? 0 : Math.floor(random() * (random() < 0.5 ? 16 : 4200));
        chunks.push(all.slice(at, at + size));
        at += size;
      }
      expectSameReading(chunks);
    }
  });
});
